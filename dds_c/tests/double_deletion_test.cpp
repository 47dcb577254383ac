// Each kind of entity deleted twice through its owner, as an application that loses track of what
// it deleted does: the second deletion is refused with the owner's code for an entity that is not
// its own and says why, reads nothing of the freed record (the dev build's sanitizers see any such
// read), and leaves the participant whole: what it still has is deleted afterwards as usual.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dds_c/dds_content_filtered_topic.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_flow_controller.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/tests/support/shape_topic_fixture.h"
#include "dds_c/tests/support/sql_filter_types.h"
#include "platform/tests/log_capture.h"

namespace {

// Adds a publisher, a subscriber and a reader to the participant and topic of the base fixture.
// The cases hang their own entities on these, and the test deletes the three, and the topic, at
// the very end to show that no refusal damaged them.
class DoubleDeletionTest : public ddstest::ShapeTopicTest {
protected:
    DoubleDeletionTest() : ShapeTopicTest(71, SqlFilterTest_shapeType()) {}  // the filters need the type code

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ShapeTopicTest::SetUp());
        // A skip in the base SetUp returns from that function only, so without this check the
        // lines below would go on to create entities on a participant that may not have been made.
        if (IsSkipped()) {
            return;
        }
        publisher =
            DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(publisher, nullptr);
        subscriber =
            DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(subscriber, nullptr);
        reader = DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic),
                                                  DDS_DATAREADER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(reader, nullptr);
    }

public:  // the cases below make their entities on these
    using ShapeTopicTest::participant;
    using ShapeTopicTest::topic;
    DDS_Publisher *publisher = nullptr;
    DDS_Subscriber *subscriber = nullptr;
    DDS_DataReader *reader = nullptr;
};

// One kind: makes an entity and returns the deletion of it through its owner.
struct DoubleDeletionCase {
    // Goes into the scoped trace, so that a failure inside the shared loop names the entity it
    // happened with.
    const char *kind;
    DDS_ReturnCode_t refusal;  // what the owner returns for an entity that is not its own
    // The closure returned holds the entity's raw pointer by value and the fixture by reference.
    // Calling it twice therefore passes the very same pointer twice, the second time to a record
    // already freed. It must not outlive the test object.
    std::function<std::function<DDS_ReturnCode_t()>(DoubleDeletionTest &)> make;
};

// The refusal code depends on the owner's operation: the content-filtered topic and the flow
// controller have codes of their own, the other kinds share one. The makers check with EXPECT
// because ASSERT needs a function that returns void, and these return the closure.
const DoubleDeletionCase CASES[] = {
    {"writer", DDS_RETCODE_PRECONDITION_NOT_MET,
     [](DoubleDeletionTest &t) -> std::function<DDS_ReturnCode_t()> {
         DDS_DataWriter *writer =
             DDS_Publisher_create_datawriter(t.publisher, t.topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0);
         EXPECT_NE(writer, nullptr);
         return [&t, writer] { return DDS_Publisher_delete_datawriter(t.publisher, writer); };
     }},
    {"reader", DDS_RETCODE_PRECONDITION_NOT_MET,
     [](DoubleDeletionTest &t) -> std::function<DDS_ReturnCode_t()> {
         // A second reader beside the fixture's, so the subscriber still has a reader when the
         // refused deletion comes and must tell the two apart.
         DDS_DataReader *second = DDS_Subscriber_create_datareader(
             t.subscriber, DDS_Topic_as_topicdescription(t.topic), DDS_DATAREADER_QOS_DEFAULT, nullptr, 0);
         EXPECT_NE(second, nullptr);
         return [&t, second] { return DDS_Subscriber_delete_datareader(t.subscriber, second); };
     }},
    {"publisher", DDS_RETCODE_PRECONDITION_NOT_MET,
     [](DoubleDeletionTest &t) -> std::function<DDS_ReturnCode_t()> {
         DDS_Publisher *made =
             DDS_DomainParticipant_create_publisher(t.participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
         EXPECT_NE(made, nullptr);
         return [&t, made] { return DDS_DomainParticipant_delete_publisher(t.participant, made); };
     }},
    {"subscriber", DDS_RETCODE_PRECONDITION_NOT_MET,
     [](DoubleDeletionTest &t) -> std::function<DDS_ReturnCode_t()> {
         DDS_Subscriber *made =
             DDS_DomainParticipant_create_subscriber(t.participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
         EXPECT_NE(made, nullptr);
         return [&t, made] { return DDS_DomainParticipant_delete_subscriber(t.participant, made); };
     }},
    {"topic", DDS_RETCODE_PRECONDITION_NOT_MET,
     [](DoubleDeletionTest &t) -> std::function<DDS_ReturnCode_t()> {
         // Nothing is created on this topic, so no endpoint or filter stands in the way of its
         // first deletion.
         DDS_Topic *made = DDS_DomainParticipant_create_topic(t.participant, "Circle", "ShapeType",
                                                              DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
         EXPECT_NE(made, nullptr);
         return [&t, made] { return DDS_DomainParticipant_delete_topic(t.participant, made); };
     }},
    {"content-filtered topic", DDS_RETCODE_ILLEGAL_OPERATION,
     [](DoubleDeletionTest &t) -> std::function<DDS_ReturnCode_t()> {
         // The expression has no parameters to fill in, so an empty sequence goes with it.
         DDS_StringSeq none = DDS_SEQUENCE_INITIALIZER;
         DDS_ContentFilteredTopic *made = DDS_DomainParticipant_create_contentfilteredtopic(
             t.participant, "SmallSquares", t.topic, "shapesize < 20", &none);
         EXPECT_NE(made, nullptr);
         return [&t, made] { return DDS_DomainParticipant_delete_contentfilteredtopic(t.participant, made); };
     }},
    {"flow controller", DDS_RETCODE_BAD_PARAMETER,
     [](DoubleDeletionTest &t) -> std::function<DDS_ReturnCode_t()> {
         DDS_FlowController *made = DDS_DomainParticipant_create_flowcontrollerI(
             t.participant, "pacer", DDS_BOOLEAN_FALSE, DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT);
         EXPECT_NE(made, nullptr);
         return [&t, made] { return DDS_DomainParticipant_delete_flowcontroller(t.participant, made); };
     }},
    {"read condition", DDS_RETCODE_PRECONDITION_NOT_MET,
     [](DoubleDeletionTest &t) -> std::function<DDS_ReturnCode_t()> {
         // Made on the fixture's reader, which outlives the case. DDS refuses to delete a reader
         // that still has conditions, so the reader's own deletion at the end also shows that this
         // condition is really gone.
         DDS_ReadCondition *made = DDS_DataReader_create_readcondition(
             t.reader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
         EXPECT_NE(made, nullptr);
         return [&t, made] { return DDS_DataReader_delete_readcondition(t.reader, made); };
     }},
    {"query condition", DDS_RETCODE_PRECONDITION_NOT_MET,
     [](DoubleDeletionTest &t) -> std::function<DDS_ReturnCode_t()> {
         DDS_StringSeq none = DDS_SEQUENCE_INITIALIZER;
         DDS_QueryCondition *made = DDS_DataReader_create_querycondition(
             t.reader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, "x > 10", &none);
         EXPECT_NE(made, nullptr);
         // Query conditions go through the reader's deletion of read conditions, hence the same
         // refusal code as in the case above.
         return [&t, made] { return DDS_DataReader_delete_readcondition(t.reader, made); };
     }},
};

// Runs the cases one after another on a single participant, so each kind is refused on a
// participant that has already been through the earlier refusals. A failure there would show up in
// later cases or in the deletions after the loop.
TEST_F(DoubleDeletionTest, EveryKindDeletedTwiceIsRefusedTheSecondTimeAndSaysWhy) {
    for (const DoubleDeletionCase &c : CASES) {
        SCOPED_TRACE(c.kind);
        std::function<DDS_ReturnCode_t()> deletion = c.make(*this);
        // Has to stop the test on failure: if the first deletion did not happen, the next call
        // would be a first deletion and not the repeated one.
        ASSERT_EQ(deletion(), DDS_RETCODE_OK);
        // Starts only after the successful deletion, so the text searched below can come from the
        // refused call alone.
        LogCapture capture;
        EXPECT_EQ(deletion(), c.refusal);
        EXPECT_NE(capture.text().find("deleted already?"), std::string::npos) << capture.text();
    }
    // Nothing the refusals touched went: the fixture's own entities are still there to delete.
    EXPECT_EQ(DDS_Subscriber_delete_datareader(subscriber, reader), DDS_RETCODE_OK);
    // The order runs from the contained to the container: the subscriber has lost its reader by
    // now, and the topic goes last because the reader was made on it.
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(participant, subscriber), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_publisher(participant, publisher), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(participant, topic), DDS_RETCODE_OK);
}

}  // namespace
