// A reader's sample-lost status as an application sees it: a best-effort writer in one
// participant whose transport loses every sample with an even sequence number, and two
// best-effort readers in a second participant. The gaps are the losses: one reader hears them
// through its listener, which consumes the change counts; the other keeps them for its status
// getter and its status condition. Sockets: inside scripts/netns only.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "commend/tests/support/inprocess_transport.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/dds_transport_support.h"
#include "dds_c/dds_wait_set.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/tests/support/eventually.h"
#include "platform/reda/sequence_number.h"
#include "pres/tests/ps_shape_type.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/submessage_format.h"
#include "wire/transports/udpv4.h"

namespace {

constexpr DDS_DomainId_t DOMAIN_ID = 72;
// This one string ties three places together: the registration in SetUp, the create_function
// property of the writing participant, and the unregistering in TearDown. They must stay equal, or
// the participant cannot find createLossy.
constexpr const char *CREATE_FUNCTION = "test.sample_lost.lossy";

using ddstest::eventually;

// True for a datagram that carries a sample of an application writer with an even sequence
// number; discovery's own writers and every other submessage pass.
bool carriesEvenUserSample(const char *octets, int32_t length) {
    // A datagram can hold several submessages, so the walk goes through them until the first even
    // application sample or until it stops returning submessages. One hit condemns the whole
    // datagram, including any odd sample that shares it.
    MIGMessageWalk walk;
    MIGMessageWalk_start(&walk, octets, length);
    MIGSubmessage submessage;
    while (MIGMessageWalk_next(&walk, &submessage) == MIG_MESSAGE_WALK_SUBMESSAGE) {
        MIGSubmessageBody body;
        MIGDataSubmessage data;
        // The order matters: the body is parsed only for a data submessage, and the data fields
        // are read only from a body that parsed. Whatever fails a step is skipped, not dropped,
        // and the walk goes on.
        if (!MIGSubmessageId_isData(submessage.submessageId) ||
            !MIGSubmessageBody_deserialize(&body, &submessage) ||
            !MIGDataSubmessage_deserialize(&data, &body)) {
            continue;
        }
        // Built-in writers have both top bits of the id's last octet set: an id ending in 0xC2
        // gives 0xC0 and passes, while one ending in 0x03 gives 0 and is tested for parity.
        // Without this exemption discovery would lose samples too, and the endpoints might not
        // match.
        const bool builtin = (data.writerId & 0xC0u) == 0xC0u;
        if (!builtin && REDASequenceNumber_toInt64(&data.writerSn) % 2 == 0) {
            return true;
        }
    }
    return false;
}

// The writing participant's only transport: UDPv4 behind the dropping wrapper. The create
// function has no context of its own, so the fixture parks the wrapper here while it runs.
DroppingTransport *lossyTransport = nullptr;

// Hands out the fixture's wrapper without giving up ownership: the unique_ptr in the fixture still
// destroys it. With nothing parked it returns null.
VORN_Transport_Plugin *createLossy(QAVNetioAddress *, DDS_PropertyQosPolicy *) {
    return lossyTransport != nullptr ? lossyTransport->plugin() : nullptr;
}

// Collects what the listener reports. The callback can run on a middleware thread while the test
// polls, so the mutex guards all three numbers.
struct LostHeard {
    std::mutex mutex;
    int calls = 0;
    DDS_Long lastTotal = 0;
    DDS_Long changes = 0;  // the sum of the changes the calls reported

    static void onSampleLost(void *data, DDS_DataReader *, const DDS_SampleLostStatus *status) {
        auto *self = static_cast<LostHeard *>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->calls;
        // The total is cumulative and so is overwritten, while the change covers only the time
        // since the last report and so is added up. Two calls with totals 1 and 2 and a change of
        // 1 each leave lastTotal 2 and changes 2.
        self->lastTotal = status->total_count;
        self->changes += status->total_count_change;
    }
    DDS_Long total() {
        std::lock_guard<std::mutex> lock(mutex);
        return lastTotal;
    }
};

// Builds a reading participant from the fixture's qos and a writing one that can send only through
// the lossy wrapper. googletest runs TearDown even when SetUp skips or fails halfway, so the
// members start null or false and TearDown checks them before it releases anything.
class ReaderSampleLostTest : public ddstest::OwnFactoryTest {
protected:
    void SetUp() override {
        if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        ASSERT_NO_FATAL_FAILURE(startFactory());
        ASSERT_NO_FATAL_FAILURE(useLoopback());
        VORN_Transport_UDPv4_Property udpv4 = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        // The plugin passes over the loopback interface unless told otherwise, and this test's
        // traffic runs over loopback.
        udpv4.ignore_loopback_interface = 0;
        inner = VORN_Transport_UDPv4_newI(&udpv4, nullptr, nullptr, nullptr);
        ASSERT_NE(inner, nullptr);
        lossy = std::make_unique<DroppingTransport>(inner, 1);
        lossy->setDropRule(carriesEvenUserSample);
        lossyTransport = lossy.get();
        // Registration has to come before the writing participant is created, because that
        // participant looks the function up by name while it loads its transports.
        ASSERT_EQ(VORN_Transport_Support_register_create_function(CREATE_FUNCTION, createLossy),
                  DDS_RETCODE_OK);
        registered = true;

        reading = DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr, 0);
        ASSERT_NE(reading, nullptr);
        DDS_DomainParticipantQos writingQos = DDS_DomainParticipantQos_INITIALIZER;
        ASSERT_EQ(DDS_DomainParticipantQos_copy(&writingQos, &qos), DDS_RETCODE_OK);
        // With the built-in transports off, no sample can reach the readers by a way round the
        // drop rule.
        writingQos.transport_builtin.mask = 0;
        // The default discovery peers name the built-in UDPv4 alias: the wrapper answers to it.
        for (const auto &[name, value] : std::vector<std::pair<const char *, const char *>>{
                 {"dds.transport.load_plugins", "dds.transport.lossy"},
                 {"dds.transport.lossy.create_function", CREATE_FUNCTION},
                 {"dds.transport.lossy.aliases", "builtin.udpv4"}}) {
            ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&writingQos.property, name, value,
                                                               DDS_BOOLEAN_FALSE),
                      DDS_RETCODE_OK);
        }
        writing =
            DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &writingQos, nullptr, 0);
        // Finalized before the null check, so the qos is released even when the assertion leaves
        // SetUp early.
        DDS_DomainParticipantQos_finalize(&writingQos);
        ASSERT_NE(writing, nullptr);
        plugin = prestest::Shape_plugin();
        for (DDS_DomainParticipant *participant : {reading, writing}) {
            ASSERT_EQ(DDS_DomainParticipant_register_type(participant, "ShapeType", &plugin, nullptr),
                      DDS_RETCODE_OK);
        }
    }
    void TearDown() override {
        for (DDS_DomainParticipant *participant : {writing, reading}) {
            if (participant != nullptr) {
                // A participant that still contains entities cannot be deleted, so its readers,
                // writers and topics go first.
                EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
                EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant),
                          DDS_RETCODE_OK);
            }
        }
        if (waitSet != nullptr) {
            EXPECT_EQ(DDS_WaitSet_delete(waitSet), DDS_RETCODE_OK);
        }
        if (registered) {
            // Registering null under the same name removes the entry, so no later participant can
            // call createLossy through it.
            EXPECT_EQ(VORN_Transport_Support_register_create_function(CREATE_FUNCTION, nullptr),
                      DDS_RETCODE_OK);
        }
        lossyTransport = nullptr;
        // The wrapper sends through the inner plugin, so it goes first and the inner plugin after
        // it. Both must outlive the writing participant, which is already deleted here.
        lossy.reset();
        if (inner != nullptr) {
            inner->delete_cEA(inner, nullptr);
        }
        if (factory != nullptr) {
            finishFactory();
        }
    }

    DDS_Topic *square(DDS_DomainParticipant *participant) {
        return DDS_DomainParticipant_create_topic(participant, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT,
                                                  nullptr, 0);
    }
    DDS_DataReader *bestEffortReader(DDS_Subscriber *subscriber, DDS_Topic *topic,
                                     const DDS_DataReaderListener *listener, DDS_StatusMask mask) {
        DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with
        // a result does not allow. Callers check the returned reader for null instead.
        EXPECT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos), DDS_RETCODE_OK);
        readerQos.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
        // Deep enough for the three samples that get through, so none is replaced before the test
        // takes it.
        readerQos.history.depth = 10;
        DDS_DataReader *reader = DDS_Subscriber_create_datareader(
            subscriber, DDS_Topic_as_topicdescription(topic), &readerQos, listener, mask);
        DDS_DataReaderQos_finalize(&readerQos);
        return reader;
    }

    VORN_Transport_Plugin *inner = nullptr;
    std::unique_ptr<DroppingTransport> lossy;
    bool registered = false;
    PRESTypePlugin plugin = {};
    DDS_DomainParticipant *reading = nullptr;
    DDS_DomainParticipant *writing = nullptr;
    DDS_WaitSet *waitSet = nullptr;
};

TEST_F(ReaderSampleLostTest, GapsOfABestEffortWriterAreCountedAsLost) {
    DDS_Topic *readTopic = square(reading);
    DDS_Topic *writeTopic = square(writing);
    ASSERT_TRUE(readTopic != nullptr && writeTopic != nullptr);
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(reading, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher(writing, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(subscriber != nullptr && publisher != nullptr);

    LostHeard heard;
    DDS_DataReaderListener listener = {};
    listener.listener_data = &heard;
    listener.on_sample_lost = LostHeard::onSampleLost;
    DDS_DataReader *listening = bestEffortReader(subscriber, readTopic, &listener, DDS_SAMPLE_LOST_STATUS);
    // With no listener and an empty mask nothing consumes this reader's status, so the change
    // count stays until the getter is called.
    DDS_DataReader *quiet = bestEffortReader(subscriber, readTopic, nullptr, 0);
    ASSERT_TRUE(listening != nullptr && quiet != nullptr);
    DDS_StatusCondition *quietStatus = DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(quiet));
    // Narrowed to the one status, so that a match or arriving data does not wake the wait set.
    ASSERT_EQ(DDS_StatusCondition_set_enabled_statuses(quietStatus, DDS_SAMPLE_LOST_STATUS), DDS_RETCODE_OK);
    waitSet = DDS_WaitSet_new();
    ASSERT_NE(waitSet, nullptr);
    ASSERT_EQ(DDS_WaitSet_attach_condition(waitSet, DDS_StatusCondition_as_condition(quietStatus)),
              DDS_RETCODE_OK);

    DDS_DataWriterQos writerQos;
    DDS_DataWriterQos_initialize(&writerQos);
    ASSERT_EQ(DDS_Publisher_get_default_datawriter_qos(publisher, &writerQos), DDS_RETCODE_OK);
    writerQos.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
    DDS_DataWriter *writer = DDS_Publisher_create_datawriter(publisher, writeTopic, &writerQos, nullptr, 0);
    DDS_DataWriterQos_finalize(&writerQos);
    ASSERT_NE(writer, nullptr);
    // Nothing is written until both sides have matched. Best-effort samples are not sent again, so
    // a reader that matched late would miss early ones and the counts below would not hold.
    ASSERT_TRUE(eventually([&] {
        DDS_PublicationMatchedStatus matched = {};
        return DDS_DataWriter_get_publication_matched_status(writer, &matched) == DDS_RETCODE_OK &&
               matched.current_count == 2;
    }));
    // The writer's view is not enough: each participant completes discovery in its own time, and a
    // reader drops samples from a writer it has not matched yet.
    ASSERT_TRUE(eventually([&] {
        DDS_SubscriptionMatchedStatus listeningMatched = {};
        DDS_SubscriptionMatchedStatus quietMatched = {};
        return DDS_DataReader_get_subscription_matched_status(listening, &listeningMatched) ==
                   DDS_RETCODE_OK &&
               DDS_DataReader_get_subscription_matched_status(quiet, &quietMatched) == DDS_RETCODE_OK &&
               listeningMatched.current_count == 1 && quietMatched.current_count == 1;
    }));

    // Sequence numbers 1 to 5: 2 and 4 never arrive, and 3 and 5 show each gap.
    constexpr int SAMPLES = 5;
    for (int i = 0; i < SAMPLES; ++i) {
        // x is the sequence number minus one, so the samples that survive, 1, 3 and 5, carry x
        // values 0, 2 and 4.
        const prestest::ShapeType shape = prestest::Shape_make("RED", i, 0, 10);
        ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    DDS_ConditionSeq active = DDS_SEQUENCE_INITIALIZER;
    const DDS_Duration_t wait = {20, 0};
    // The first gap is enough to end this wait, so the total may still be 1 here. The loop below
    // waits for the last sample before the totals are checked.
    EXPECT_EQ(DDS_WaitSet_wait(waitSet, &active, &wait), DDS_RETCODE_OK);
    DDS_ConditionSeq_finalize(&active);
    std::vector<int> taken;
    ASSERT_TRUE(eventually([&] {
        prestest::ShapeType shape = {};
        DDS_SampleInfo info = {};
        // The final argument takes samples instead of reading them, so each is seen once. One poll
        // may drain only some of them, which is why taken lives outside the lambda.
        while (DDS_DataReader_read_or_take_next_sample_untypedI(quiet, &shape, &info, DDS_BOOLEAN_TRUE) ==
               DDS_RETCODE_OK) {
            taken.push_back(shape.x);
        }
        return !taken.empty() && taken.back() == SAMPLES - 1;
    }));
    EXPECT_EQ(taken, (std::vector<int>{0, 2, 4})) << "the wrapper was to drop the even sequence numbers";

    // The quiet reader kept its losses for the getter; reading clears the change and the
    // status condition.
    EXPECT_NE(DDS_Entity_get_status_changes(DDS_DataReader_as_entity(quiet)) & DDS_SAMPLE_LOST_STATUS, 0u);
    DDS_SampleLostStatus lost = {};
    ASSERT_EQ(DDS_DataReader_get_sample_lost_status(quiet, &lost), DDS_RETCODE_OK);
    EXPECT_EQ(lost.total_count, 2);
    EXPECT_EQ(lost.total_count_change, 2);
    // The second call shows the split: the total stays at 2, while the change falls to 0 because
    // the first call consumed it.
    ASSERT_EQ(DDS_DataReader_get_sample_lost_status(quiet, &lost), DDS_RETCODE_OK);
    EXPECT_EQ(lost.total_count, 2);
    EXPECT_EQ(lost.total_count_change, 0);
    EXPECT_EQ(DDS_Entity_get_status_changes(DDS_DataReader_as_entity(quiet)) & DDS_SAMPLE_LOST_STATUS, 0u);
    EXPECT_FALSE(DDS_Condition_get_trigger_value(DDS_StatusCondition_as_condition(quietStatus)));

    // The listening reader's listener took every change: nothing is left for its getter.
    ASSERT_TRUE(eventually([&] { return heard.total() == 2; }));
    {
        std::lock_guard<std::mutex> lock(heard.mutex);
        // The number of calls is left open: one call with a change of 2 and two calls with a
        // change of 1 are both correct, and the sum is 2 either way.
        EXPECT_GE(heard.calls, 1);
        EXPECT_EQ(heard.changes, 2);
    }
    ASSERT_EQ(DDS_DataReader_get_sample_lost_status(listening, &lost), DDS_RETCODE_OK);
    EXPECT_EQ(lost.total_count, 2);
    EXPECT_EQ(lost.total_count_change, 0);
    EXPECT_EQ(DDS_Entity_get_status_changes(DDS_DataReader_as_entity(listening)) & DDS_SAMPLE_LOST_STATUS,
              0u);
}

}  // namespace
