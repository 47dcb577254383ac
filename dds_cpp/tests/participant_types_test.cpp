// The data types a participant made by the C++ factory has without asking: the built-in data
// types with their typed writers and readers, and the built-in topics' readers.

#include <gtest/gtest.h>

#include <cstring>

#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/tests/participant_layers_fixture.h"
#include "dds_cpp/dds_builtin_types.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/tests/typed_endpoint_fixture.h"

namespace {

// Runs participants made by the C++ factory and checks that their built-in types and built-in
// topic readers can be used right away. The fixture gives each test a fresh participant with a
// tuned QoS and takes it down again. One test sends a string from a typed writer to a typed
// reader, the other looks for a second participant in the built-in reader. Matching and discovery
// happen in the background, so the tests poll for results, and samples arrive on loan and have to
// be handed back.
constexpr DDS_DomainId_t PARTICIPANT_TYPES_DOMAIN = 4;

class ParticipantTypes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        factory = DDSDomainParticipantFactory::get_instance();
        ASSERT_NE(factory, nullptr);
        // Fills the whole record, so the changes below have to come after it.
        ASSERT_EQ(factory->get_default_participant_qos(qos), DDS_RETCODE_OK);
        // Short database clean-up periods, so that deleting the participant does not wait seconds.
        qos.database.cleanup_period = {0, 125000000};
        // The durations are seconds and nanoseconds: the clean-up period above is 125 ms, this one
        // 10 ms.
        qos.database.shutdown_cleanup_period = {0, 10000000};
        ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(
                      &qos.property, "dds.transport.UDPv4.builtin.ignore_loopback_interface", "0",
                      DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
        participant = factory->create_participant(PARTICIPANT_TYPES_DOMAIN, qos, nullptr, 0);
        ASSERT_NE(participant, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after SetUp was skipped or failed; participant is then
        // still null and only the QoS record is released.
        if (participant != nullptr) {
            // A participant that still holds topics, publishers or subscribers cannot be deleted,
            // so these go first.
            EXPECT_EQ(participant->delete_contained_entities(), DDS_RETCODE_OK);
            EXPECT_EQ(factory->delete_participant(participant), DDS_RETCODE_OK);
        }
        DDS_DomainParticipantQos_finalize(&qos);
    }

    DDSDomainParticipantFactory *factory = nullptr;
    // Kept for the whole test, since the second test makes another participant from the same
    // settings.
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDSDomainParticipant *participant = nullptr;
};

TEST_F(ParticipantTypes, AKeyedStringTopicWorksWithoutRegisteringItsType) {
    DDSTopic *topic =
        participant->create_topic("Notes", "DDS::KeyedString", DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    DDSPublisher *publisher = participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSSubscriber *subscriber = participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    ASSERT_NE(subscriber, nullptr);
    DDSKeyedStringDataWriter *writer = DDSKeyedStringDataWriter::narrow(
        publisher->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0));
    DDS_DataReaderQos readerQos = typedtest::TypedEndpoint_reliableReaderQos();
    DDSKeyedStringDataReader *reader =
        DDSKeyedStringDataReader::narrow(subscriber->create_datareader(topic, readerQos, nullptr, 0));
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    // The match has to come before the write: a reader the writer has not found yet can miss the
    // sample.
    ASSERT_TRUE(typedtest::TypedEndpoint_matched(writer));
    ASSERT_EQ(writer->write("note", "hello", DDS_HANDLE_NIL), DDS_RETCODE_OK);

    DDS_KeyedStringSeq data = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    // Until the sample arrives take returns something other than OK and the loop tries again; the
    // successful call fills both sequences.
    ASSERT_TRUE(typedtest::TypedEndpoint_waitFor([&] {
        return reader->take(data, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                            DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK;
    }));
    ASSERT_EQ(data.length, 1);
    // The sequences had no room of their own, so the samples are lent, reached through an array of
    // pointers.
    EXPECT_STREQ(data.discontiguous_buffer[0]->key, "note");
    EXPECT_STREQ(data.discontiguous_buffer[0]->value, "hello");
    // The loan has to go back before TearDown, because a reader with samples on loan cannot be
    // deleted.
    EXPECT_EQ(reader->return_loan(data, infos), DDS_RETCODE_OK);
}

TEST_F(ParticipantTypes, TheBuiltinSubscriberLendsParticipantDataThroughItsTypedReader) {
    DDSSubscriber *builtin = participant->get_builtin_subscriber();
    ASSERT_NE(builtin, nullptr);
    DDSParticipantBuiltinTopicDataDataReader *reader =
        DDSParticipantBuiltinTopicDataDataReader::narrow(builtin->lookup_datareader("DCPSParticipant"));
    ASSERT_NE(reader, nullptr);
    // A repeated lookup has to give the same typed object, not a new wrapper.
    EXPECT_EQ(builtin->lookup_datareader("DCPSParticipant"), reader);

    // A second participant of the domain is discovered and shows in the reader.
    DDSDomainParticipant *other = factory->create_participant(PARTICIPANT_TYPES_DOMAIN, qos, nullptr, 0);
    ASSERT_NE(other, nullptr);
    DDS_ParticipantBuiltinTopicDataSeq data = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    // The result is kept rather than asserted here, because a failed assertion would leave the
    // test before the second participant is deleted.
    const bool seen = typedtest::TypedEndpoint_waitFor([&] {
        return reader->read(data, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                            DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK;
    });
    if (seen) {
        // Not owned means that the buffer is the reader's, so it has to be returned and not freed.
        EXPECT_FALSE(data.owned);
        EXPECT_GE(data.length, 1);
        EXPECT_EQ(reader->return_loan(data, infos), DDS_RETCODE_OK);
    }
    EXPECT_EQ(factory->delete_participant(other), DDS_RETCODE_OK);
    EXPECT_TRUE(seen);
}

}  // namespace
