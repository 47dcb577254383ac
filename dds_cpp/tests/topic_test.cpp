// Topics made and deleted through the C++ layer, with their listeners installed in the C layer.

#include <gtest/gtest.h>

#include <string>

#include "dds_cpp/dds_qos.h"
#include "dds_cpp/tests/cpp_entity_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

// Checks that a C++ topic and the C topic beneath it stay tied together, from creation over
// listener changes to deletion. The tests hold the implementation object, get from it the
// interface object an application would use, and compare what both layers report. The listener
// class notes the last call it received, so a test can fire the callback stored in the C layer and
// see which listener it reached.
class CountingTopicListener : public DDSTopicListener {
public:
    void on_inconsistent_topic(DDSTopic *topic, const DDS_InconsistentTopicStatus &status) override {
        lastTopic = topic;
        lastCount = status.total_count;
    }
    DDSTopic *lastTopic = nullptr;
    // Starts at -1, which a real count cannot be, so a listener that was not called can be told
    // from one told zero.
    DDS_Long lastCount = -1;
};

using CppTopic = cpptest::CppEntityTest;

TEST_F(CppTopic, IsMadeInItsCTopicAndDeletedWithIt) {
    DDSTopic_impl *topic = createTopic("Square");
    ASSERT_NE(topic, nullptr);
    DDSTopic *application = static_cast<DDSTopic *>(topic->get_interfaceI());
    // Goes from the C topic back to the C++ object, the way that is needed when only the C entity
    // is at hand.
    EXPECT_EQ(DDSEntity_impl::from_c_entityI(DDS_Topic_as_entity(topic->get_c_topicI())), topic);
    // The cast goes by way of DDSEntity_impl to name the base whose DDSEntity is meant, so that
    // both sides compare the same part of the object.
    EXPECT_EQ(application->get_implI(), static_cast<DDSEntity *>(static_cast<DDSEntity_impl *>(topic)));
    EXPECT_EQ(topic->get_topic_descriptionI(), static_cast<DDSTopicDescription *>(application));
    EXPECT_STREQ(application->get_name(), "Square");
    EXPECT_STREQ(application->get_type_name(), cpptest::STRING_TYPE);
    DDS::TopicQos qos;
    EXPECT_EQ(application->get_qos(qos), DDS_RETCODE_OK);

    // Both topic and application are gone after this call; only the name is used below.
    EXPECT_EQ(DDSTopic_impl::deleteI(participant, topic), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_lookup_topicdescription(participant, "Square"), nullptr);
    EXPECT_NE(createTopic("Square"), nullptr) << "the name is free again";
}

TEST_F(CppTopic, OfATypeNotRegisteredIsNotMade) {
    // Has to exist before the call, so that the messages of the failed creation are captured.
    LogCapture log(&QAVLog_g_maskDds);
    EXPECT_EQ(
        DDSTopic_impl::createI(participant, "Square", "Unknown", DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0),
        nullptr);
    // The failure is logged by the inner step and again by the outer call, and both messages are
    // expected.
    EXPECT_NE(log.text().find("DDSTopic_impl::create_disabledI:!create topic"), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("DDSTopic_impl::createI:!create topic"), std::string::npos);
    // The failed attempt must leave no half-made topic under the name.
    EXPECT_EQ(DDS_DomainParticipant_lookup_topicdescription(participant, "Square"), nullptr);
}

// The C layer holds the record the listener was turned into: calling its field as the C layer
// would reaches the listener with the topic the application holds.
TEST_F(CppTopic, ListenerGivenAtCreationOrSetLaterIsTheOneTheCLayerCalls) {
    CountingTopicListener atCreation;
    DDSTopic_impl *topic = createTopic("Square", &atCreation, DDS_INCONSISTENT_TOPIC_STATUS);
    ASSERT_NE(topic, nullptr);
    DDSTopic *application = static_cast<DDSTopic *>(topic->get_interfaceI());
    EXPECT_EQ(application->get_listener(), &atCreation);

    CountingTopicListener later;
    ASSERT_EQ(application->set_listener(&later, DDS_INCONSISTENT_TOPIC_STATUS), DDS_RETCODE_OK);
    EXPECT_EQ(application->get_listener(), &later);
    DDS_TopicListener record = DDS_TopicListener_INITIALIZER;
    ASSERT_EQ(DDS_Topic_get_listenerX(topic->get_c_topicI(), &record), DDS_RETCODE_OK);
    ASSERT_NE(record.on_inconsistent_topic, nullptr);
    DDS_InconsistentTopicStatus status{};
    status.total_count = 2;
    // The callback gets listener_data back as its first argument, which is how a plain C function
    // finds its C++ listener.
    record.on_inconsistent_topic(record.listener_data, topic->get_c_topicI(), &status);
    EXPECT_EQ(later.lastTopic, application);
    EXPECT_EQ(later.lastCount, 2);
    // The first listener was replaced, so the call must not reach it.
    EXPECT_EQ(atCreation.lastTopic, nullptr);

    // Taking the listener off also ends the topic's use of a local object that is about to go out
    // of scope.
    ASSERT_EQ(application->set_listener(nullptr, 0), DDS_RETCODE_OK);
    EXPECT_EQ(application->get_listener(), nullptr);
    // The record still holds the earlier callback, so the null below shows that this call
    // overwrote it.
    ASSERT_EQ(DDS_Topic_get_listenerX(topic->get_c_topicI(), &record), DDS_RETCODE_OK);
    EXPECT_EQ(record.on_inconsistent_topic, nullptr);
}

}  // namespace
