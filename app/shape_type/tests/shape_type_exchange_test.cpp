// ShapeType between two participants of the C++ factory, through its type support, typed writer
// and reader, with samples lent to the reader's sequence; and narrowing to ShapeType's classes.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "app/shape_type/shape_type_support.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/tests/participant_layers_fixture.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/tests/typed_endpoint_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

using typedtest::TypedEndpoint_waitFor;

// Both participants join this one domain; in different domains the writer and the reader would
// never match.
constexpr DDS_DomainId_t SHAPE_EXCHANGE_DOMAIN = 5;

// Holds two participants with ShapeType registered in each, one to write and one to read. Outside
// the private network namespace SetUp stops before creating anything, and googletest then skips
// the test body but still runs TearDown, so the members must be valid to clean up from their
// initial values.
class ShapeTypeExchange : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        factory = DDSDomainParticipantFactory::get_instance();
        ASSERT_NE(factory, nullptr);
        ASSERT_EQ(factory->get_default_participant_qos(qos), DDS_RETCODE_OK);
        // Durations are seconds and then nanoseconds, so these are 125 ms and, during shutdown, 10
        // ms.
        qos.database.cleanup_period = {0, 125000000};
        qos.database.shutdown_cleanup_period = {0, 10000000};
        // The value 0 keeps the loopback interface in use by the UDPv4 transport. It has to be in
        // the QoS before the participants are created from it below.
        ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(
                      &qos.property, "dds.transport.UDPv4.builtin.ignore_loopback_interface", "0",
                      DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
        // The loop variable is a reference to the pointer, so each participant is stored in the
        // array as soon as it exists. If a later step fails, TearDown still finds the ones already
        // made, and the rest stay null.
        for (DDSDomainParticipant *&participant : participants) {
            participant = factory->create_participant(SHAPE_EXCHANGE_DOMAIN, qos, nullptr, 0);
            ASSERT_NE(participant, nullptr);
            ASSERT_EQ(ShapeTypeTypeSupport::register_type(participant, "ShapeType"), DDS_RETCODE_OK);
        }
    }
    void TearDown() override {
        for (DDSDomainParticipant *participant : participants) {
            if (participant != nullptr) {
                // The contained entities go first, because DDS refuses to delete a participant
                // that still holds topics, publishers or subscribers. This is also why the tests
                // delete none of theirs.
                EXPECT_EQ(participant->delete_contained_entities(), DDS_RETCODE_OK);
                EXPECT_EQ(factory->delete_participant(participant), DDS_RETCODE_OK);
            }
        }
        DDS_DomainParticipantQos_finalize(&qos);
    }

    // Used for both participants, so the topic name and the registered type name are the same at
    // either end, which matching depends on.
    DDSTopic *square(DDSDomainParticipant *participant) {
        return participant->create_topic("Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    }

    DDSDomainParticipantFactory *factory = nullptr;
    // The initializer makes the record valid for the finalize in TearDown even when SetUp skipped
    // before reading the defaults.
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDSDomainParticipant *participants[2] = {};
};

// Three samples of two colours go from one participant to the other. Colour is the key, so the
// test checks the order within each colour and expects nothing about the order between colours.
TEST_F(ShapeTypeExchange, TwoParticipantsExchangeShapesLentToTheReader) {
    DDSPublisher *publisher = participants[0]->create_publisher(DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSSubscriber *subscriber =
        participants[1]->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    ASSERT_NE(subscriber, nullptr);
    // Keeping every sample, so that one written before the reader has heard of the writer is
    // still there to repair.
    DDS_DataWriterQos writerQos;
    ASSERT_EQ(DDS_DataWriterQos_initialize(&writerQos), DDS_RETCODE_OK);
    ASSERT_EQ(publisher->get_default_datawriter_qos(writerQos), DDS_RETCODE_OK);
    writerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    // narrow answers null for a null writer, so the assertion on the result also covers a failed
    // creation. The writer QoS is finalized before that assertion, since a fatal failure would
    // leave the function and skip it.
    ShapeTypeDataWriter *writer = ShapeTypeDataWriter::narrow(
        publisher->create_datawriter(square(participants[0]), writerQos, nullptr, 0));
    DDS_DataWriterQos_finalize(&writerQos);
    ShapeTypeDataReader *reader = ShapeTypeDataReader::narrow(subscriber->create_datareader(
        square(participants[1]), typedtest::TypedEndpoint_reliableReaderQos(), nullptr, 0));
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    // Each end learns of the other by its own discovery, so the writer being matched does not show
    // that the reader is. Both are waited for before the first write.
    ASSERT_TRUE(typedtest::TypedEndpoint_matched(writer));
    ASSERT_TRUE(TypedEndpoint_waitFor([&] {
        DDS_SubscriptionMatchedStatus status{};
        return reader->get_subscription_matched_status(status) == DDS_RETCODE_OK && status.current_count >= 1;
    }));

    ShapeType *shape = ShapeTypeTypeSupport::create_data();
    ASSERT_NE(shape, nullptr);
    // One sample is refilled for each write. y is kept at x + 1 and shapesize at 25, so the
    // reading side can tell that the members of a sample belong together.
    for (const auto &[color, x] : {std::pair{"BLUE", 10}, std::pair{"RED", 20}, std::pair{"BLUE", 30}}) {
        strcpy(shape->color, color);
        shape->x = x;
        shape->y = x + 1;
        shape->shapesize = 25;
        ASSERT_EQ(writer->write(*shape, DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    // Deleted before anything is read, so what the reader lends cannot depend on this buffer.
    ShapeTypeTypeSupport::delete_data(shape);

    // Both sequences start empty and without a buffer, which lets take lend its samples rather
    // than copy them.
    ShapeTypeSeq data = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    std::map<std::string, std::string> seen;  // colour -> the x values taken, in order
    // The three samples may arrive over several takes, so the lambda runs until all are seen and
    // adds to the same map each time. A take that finds nothing yet only means another try.
    ASSERT_TRUE(TypedEndpoint_waitFor([&] {
        if (reader->take(data, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                         DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return false;
        }
        EXPECT_FALSE(ShapeTypeSeq_has_ownership(&data));  // lent, not copied
        // The colour and x are copied into strings here because the references are valid only
        // until return_loan.
        for (DDS_Long i = 0; i < ShapeTypeSeq_get_length(&data); ++i) {
            const ShapeType *taken = ShapeTypeSeq_get_reference(&data, i);
            EXPECT_EQ(taken->y, taken->x + 1);
            EXPECT_EQ(taken->shapesize, 25);
            seen[taken->color] += std::to_string(taken->x) + " ";
        }
        // Returned on every successful pass, so the next take again starts from empty sequences
        // that own themselves.
        EXPECT_EQ(reader->return_loan(data, infos), DDS_RETCODE_OK);
        // Nine characters make the full set: "10 30 " has six and "20 " has three.
        return seen["BLUE"].size() + seen["RED"].size() >= 9;
    }));
    EXPECT_EQ(seen["BLUE"], "10 30 ");
    EXPECT_EQ(seen["RED"], "20 ");
    EXPECT_TRUE(ShapeTypeSeq_has_ownership(&data));
    // take removes what it returns, so a further one finds nothing and leaves the sequence empty.
    EXPECT_EQ(reader->take(data, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                           DDS_ANY_INSTANCE_STATE),
              DDS_RETCODE_NO_DATA);
    EXPECT_EQ(ShapeTypeSeq_get_length(&data), 0);
}

// Sets a string writer and reader beside ShapeType's classes, so that narrow meets real endpoints
// of another type as well as null.
TEST_F(ShapeTypeExchange, NarrowRefusesNothingAndOtherTypesAndRegisteringTwiceIsHarmless) {
    DDSDomainParticipant *participant = participants[0];
    // SetUp already registered this type under this name, so this is the second registration and
    // must still answer OK.
    EXPECT_EQ(ShapeTypeTypeSupport::register_type(participant, "ShapeType"), DDS_RETCODE_OK);
    EXPECT_EQ(ShapeTypeTypeSupport::register_type(nullptr, "ShapeType"), DDS_RETCODE_ERROR);
    // The participant registered the built-in string type by itself.
    DDSTopic *words =
        participant->create_topic("Words", "DDS::String", DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(words, nullptr);
    DDSPublisher *publisher = participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSSubscriber *subscriber = participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSDataWriter *stringWriter =
        publisher->create_datawriter(words, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSDataReader *stringReader =
        subscriber->create_datareader(words, typedtest::TypedEndpoint_reliableReaderQos(), nullptr, 0);
    ASSERT_NE(stringWriter, nullptr);
    ASSERT_NE(stringReader, nullptr);

    LogCapture log(&QAVLog_g_maskDds);
    // Null and a wrong type both give a null result, so only the logged message tells the two
    // refusals apart.
    EXPECT_EQ(ShapeTypeDataWriter::narrow(nullptr), nullptr);
    EXPECT_TRUE(log.contains("TDataWriter::narrow:ERROR: Bad parameter: null writer\n")) << log.text();
    EXPECT_EQ(ShapeTypeDataWriter::narrow(stringWriter), nullptr);
    EXPECT_TRUE(log.contains("TDataWriter::narrow:ERROR: Bad parameter: wrong type writer\n"));
    EXPECT_EQ(ShapeTypeDataReader::narrow(nullptr), nullptr);
    EXPECT_TRUE(log.contains("TDataReader::narrow:ERROR: Bad parameter: null reader\n"));
    EXPECT_EQ(ShapeTypeDataReader::narrow(stringReader), nullptr);
    EXPECT_TRUE(log.contains("TDataReader::narrow:ERROR: Bad parameter: wrong type reader\n"));
}

}  // namespace
