// The entity manager over a running participant: what the participant is made with, which
// entities are shared between shapes, and that everything goes in an order the middleware
// accepts (a wrong order shows as a refused deletion, reported in a WARNING box).

#include <gtest/gtest.h>

#include "app/tests/support/shapes_fixture.h"

using namespace qav::tessel;
using apptest::ShapesFixture;

namespace {

class EntityManager : public ShapesFixture {};

TEST_F(EntityManager, StartsADisabledFactoryParticipantNamedQavTesselWithShapeTypeRegistered) {
    ASSERT_TRUE(Start()) << ::testing::PrintToString(Boxes());
    DDS::DomainParticipantQos qos;
    ASSERT_EQ(manager->participant->get_qos(qos), DDS_RETCODE_OK);
    EXPECT_STREQ(qos.participant_name.name, "QAV Tessel");
    EXPECT_EQ(qos.resource_limits.max_partitions, 16);
    EXPECT_EQ(manager->participant->get_domain_id(), DOMAIN_ID);
    DDS::DomainParticipantFactoryQos factoryQos;
    DDSDomainParticipantFactory::get_instance()->get_qos(factoryQos);
    EXPECT_FALSE(factoryQos.entity_factory.autoenable_created_entities);
    DDS::TopicQos topicQos;
    manager->participant->get_default_topic_qos(topicQos);
    EXPECT_NE(manager->CreateTopic("Square", "ShapeType", topicQos), nullptr);
}

TEST_F(EntityManager, AFailedTypeRegistrationRemovesTheParticipant) {
    manager->registerTypes = [](DDSDomainParticipant *) { return DDS_RETCODE_ERROR; };
    EXPECT_FALSE(Start());
    EXPECT_EQ(manager->participant, nullptr);
    EXPECT_EQ(DDSDomainParticipantFactory::get_instance()->lookup_participant(DOMAIN_ID), nullptr);
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{"ERROR: <-DDS-> Error registering types, removing participant"});
    EXPECT_TRUE(Logged("register_type error 1 for ShapeType\n"));
}

TEST_F(EntityManager, ReusesAPublisherPerPartitionListAndATopicPerName) {
    ASSERT_TRUE(Start());
    auto onPartitions = [](std::vector<std::string> names) {
        return [names](Shape &shape) { shape.partitions = names; };
    };
    Created("Square", true, "Red", false, onPartitions({"A", "B"}));
    Created("Square", true, "Blue", false, onPartitions({"B", "A"}));
    Created("Circle", true, "Green", false, onPartitions({"A", "B"}));
    Created("Square", true, "Orange", false, onPartitions({"C"}));
    ASSERT_EQ(manager->publishers.size(), 2u);
    EXPECT_EQ(manager->publishers.front()->partitions, (std::vector<std::string>{"A", "B"}));
    std::vector<std::string> topicNames;
    for (const auto &topic : manager->topics) {
        topicNames.push_back(topic->name);
    }
    EXPECT_EQ(topicNames, (std::vector<std::string>{"Square", "Circle"}));
    EXPECT_EQ(manager->FindTopic("square"), nullptr);
    EXPECT_NE(manager->FindPublisher({}), manager->publishers.front().get());

    // Shapes that go leave their publishers and topics for the next ones.
    while (!model.publishers.empty()) {
        ASSERT_EQ(model.RemoveShape(model.publishers.front().get(), ShapesModel::DISPOSE), 0);
    }
    std::unique_ptr<Shape> stranger = MakeShape(context, "Square", true, "Red", 30);
    EXPECT_EQ(model.RemoveShape(stranger.get(), ShapesModel::DELETE_ONLY), -1);
    EXPECT_EQ(manager->publishers.size(), 2u);
    EXPECT_EQ(manager->topics.size(), 2u);
    EXPECT_TRUE(manager->writers.empty());
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
}

TEST_F(EntityManager, DeletesEverythingInAnOrderTheMiddlewareAccepts) {
    ASSERT_TRUE(Start());
    Created("Square", false, "", true);
    Created("Square", false);
    Created("Circle", true);
    manager->DeleteAllEntities();
    model.DeleteAll();
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
    EXPECT_TRUE(manager->readers.empty() && manager->writers.empty() && manager->topics.empty() &&
                manager->subscribers.empty() && manager->publishers.empty());
    // The participant stays: a new shape is made at once.
    ASSERT_NE(Created("Square", false, "", true), nullptr);
    Created("Triangle", true);

    // The manager's end takes the rest, the participant last (the shapes outlive their readers).
    manager.reset();
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
    EXPECT_EQ(DDSDomainParticipantFactory::get_instance()->lookup_participant(DOMAIN_ID), nullptr);
}

}  // namespace

namespace {

TEST_F(EntityManager, OffersDefaultThenEveryLoadedProfileAndStartsFromTheChosenOne) {
    EXPECT_EQ(manager->QosProfileChoiceItems(""), std::vector<std::string>{"Default::Default"});
    ASSERT_TRUE(manager->SetQosProfileUrls(
        {"str://\"<dds><qos_library name=\"L\"><qos_profile name=\"a\"><publisher_qos><partition><name>"
         "<element>from_a</element></name></partition></publisher_qos></qos_profile>"
         "<qos_profile name=\"b\"/></qos_library></dds>\""}));
    EXPECT_EQ(manager->QosProfileChoiceItems(""),
              (std::vector<std::string>{"Default::Default", "L::a", "L::b"}));
    EXPECT_EQ(manager->QosProfileChoiceItems("Default::Default"), (std::vector<std::string>{"L::a", "L::b"}));

    manager->libraryName = "L";
    manager->profileName = "a";
    ASSERT_TRUE(Start()) << ::testing::PrintToString(Boxes());
    DDS::PublisherQos qos;
    ASSERT_EQ(manager->participant->get_default_publisher_qos(qos), DDS_RETCODE_OK);
    EXPECT_EQ(NamesOf(qos.partition.name), std::vector<std::string>{"from_a"});
}

}  // namespace
