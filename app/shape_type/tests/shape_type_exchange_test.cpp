// ShapeType between two participants through the C++ publisher and subscriber, its typed writer
// and reader, and samples lent to the reader's sequence; and narrowing to ShapeType's classes.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/shape_type/shape_type_support.h"
#include "dds_cpp/dds_builtin_types.h"
#include "dds_cpp/tests/typed_endpoint_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

using typedtest::TypedEndpoint_waitFor;

class ShapeTypeExchange : public typedtest::TypedEndpointTest {
protected:
    void SetUp() override {
        TypedEndpointTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        remote = makeParticipant();
        ASSERT_NE(remote, nullptr);
        remoteSubscriber = DDSSubscriber_impl::createI(remote, DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, 0);
        ASSERT_NE(remoteSubscriber, nullptr);
        for (DDS_DomainParticipant *owner : {participant, remote}) {
            ASSERT_EQ(ShapeTypeTypeSupport::register_typeI(owner, "ShapeType"), DDS_RETCODE_OK);
        }
    }
    void TearDown() override {
        if (remote != nullptr) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(remote), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, remote), DDS_RETCODE_OK);
        }
        TypedEndpointTest::TearDown();
    }

    DDS_DomainParticipant *remote = nullptr;
    DDSSubscriber_impl *remoteSubscriber = nullptr;
};

TEST_F(ShapeTypeExchange, TwoParticipantsExchangeShapesLentToTheReader) {
    // Keeping every sample, so that one written before the reader has heard of the writer is
    // still there to repair.
    DDS_DataWriterQos writerQos;
    ASSERT_EQ(DDS_DataWriterQos_initialize(&writerQos), DDS_RETCODE_OK);
    ASSERT_EQ(publisher->get_default_datawriter_qos(writerQos), DDS_RETCODE_OK);
    writerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    ShapeTypeDataWriter *writer = ShapeTypeDataWriter::narrow(
        publisher->create_datawriter(topicOf(participant, "Square", "ShapeType"), writerQos, nullptr, 0));
    DDS_DataWriterQos_finalize(&writerQos);
    ShapeTypeDataReader *reader = ShapeTypeDataReader::narrow(remoteSubscriber->create_datareader(
        topicOf(remote, "Square", "ShapeType"), reliableReaderQos(), nullptr, 0));
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(matched(writer));
    ASSERT_TRUE(TypedEndpoint_waitFor([&] {
        DDS_SubscriptionMatchedStatus status{};
        return reader->get_subscription_matched_status(status) == DDS_RETCODE_OK && status.current_count >= 1;
    }));

    ShapeType *shape = ShapeTypeTypeSupport::create_data();
    ASSERT_NE(shape, nullptr);
    for (const auto &[color, x] : {std::pair{"BLUE", 10}, std::pair{"RED", 20}, std::pair{"BLUE", 30}}) {
        strcpy(shape->color, color);
        shape->x = x;
        shape->y = x + 1;
        shape->shapesize = 25;
        ASSERT_EQ(writer->write(*shape, DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    ShapeTypeTypeSupport::delete_data(shape);

    ShapeTypeSeq data = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    std::map<std::string, std::string> seen;  // colour -> the x values taken, in order
    ASSERT_TRUE(TypedEndpoint_waitFor([&] {
        if (reader->take(data, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                         DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return false;
        }
        EXPECT_FALSE(ShapeTypeSeq_has_ownership(&data));  // lent, not copied
        for (DDS_Long i = 0; i < ShapeTypeSeq_get_length(&data); ++i) {
            const ShapeType *taken = ShapeTypeSeq_get_reference(&data, i);
            EXPECT_EQ(taken->y, taken->x + 1);
            EXPECT_EQ(taken->shapesize, 25);
            seen[taken->color] += std::to_string(taken->x) + " ";
        }
        EXPECT_EQ(reader->return_loan(data, infos), DDS_RETCODE_OK);
        return seen.size() == 2 && seen["BLUE"].size() + seen["RED"].size() == 9;
    }));
    EXPECT_EQ(seen["BLUE"], "10 30 ");
    EXPECT_EQ(seen["RED"], "20 ");
    EXPECT_TRUE(ShapeTypeSeq_has_ownership(&data));
    EXPECT_EQ(reader->take(data, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                           DDS_ANY_INSTANCE_STATE),
              DDS_RETCODE_NO_DATA);
    EXPECT_EQ(ShapeTypeSeq_get_length(&data), 0);
}

TEST_F(ShapeTypeExchange, NarrowRefusesNothingAndOtherTypesAndRegisteringTwiceIsHarmless) {
    EXPECT_EQ(ShapeTypeTypeSupport::register_typeI(participant, "ShapeType"), DDS_RETCODE_OK);
    EXPECT_EQ(ShapeTypeTypeSupport::register_typeI(nullptr, "ShapeType"), DDS_RETCODE_ERROR);
    ASSERT_EQ(DDS_DomainParticipant_unregister_type(participant, "DDS::String"), DDS_RETCODE_OK);
    ASSERT_EQ(DDSStringTypeSupport::register_typeI(participant, "DDS::String"), DDS_RETCODE_OK);
    DDSDataWriter *stringWriter = publisher->create_datawriter(topicOf(participant, "Words", "DDS::String"),
                                                               DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSDataReader *stringReader = subscriber_->create_datareader(
        topicOf(participant, "Words2", "DDS::String"), reliableReaderQos(), nullptr, 0);
    ASSERT_NE(stringWriter, nullptr);
    ASSERT_NE(stringReader, nullptr);

    LogCapture log(&QAVLog_g_maskDds);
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
