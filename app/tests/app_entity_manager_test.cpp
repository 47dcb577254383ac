// The entity manager over a running participant: what the participant is made with, which
// entities are shared between shapes, and that everything goes in an order the middleware
// accepts (a wrong order shows as a refused deletion, reported in a WARNING box).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/dds/middleware_log.h"
#include "app/tests/support/shapes_fixture.h"
#include "platform/log/log.h"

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

// A profile whose publishers' or subscribers' partition is longer than the participant allows
// (256 characters in all) would leave every shape in the default partition: the start is
// refused with the middleware's reason, whatever the verbosity, and no participant is left.
TEST_F(EntityManager, AProfileWhosePartitionIsRefusedStopsTheStartAndSaysWhy) {
    const std::string partition(300, 'p');
    for (const char *group : {"publisher_qos", "subscriber_qos"}) {
        SCOPED_TRACE(group);
        boxes.clear();
        logged.clear();
        ASSERT_TRUE(manager->SetQosProfileUrls(
            {std::string("str://\"<dds><qos_library name=\"L\"><qos_profile ") + "name=\"long\"><" + group +
             "><partition><name><element>" + partition + "</element></name></partition></" + group +
             "></qos_profile></qos_library></dds>\""}));
        manager->SetVerbosity(0);
        manager->libraryName = "L";
        manager->profileName = "long";
        EXPECT_FALSE(Start());
        EXPECT_TRUE(manager->ProfileRefused());
        EXPECT_EQ(manager->participant, nullptr);
        EXPECT_EQ(DDSDomainParticipantFactory::get_instance()->lookup_participant(DOMAIN_ID), nullptr);
        const std::vector<std::string> shown = Boxes();
        ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
        EXPECT_EQ(shown[0].rfind("ERROR: <-DDS-> The profile L::long cannot be used\n\n", 0), 0u) << shown[0];
        EXPECT_NE(shown[0].find("partition"), std::string::npos) << shown[0];
        const std::vector<std::string> lines = logged;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
            return line.find("error for the profile L::long: ") != std::string::npos &&
                   line.find("partition") != std::string::npos;
        })) << ::testing::PrintToString(lines);
        VORN_Config_Logger_set_verbosity(VORN_Config_Logger_get_instance(), VORN_CONFIG_LOG_VERBOSITY_ERROR);
    }
    // A profile the participant takes starts as before, and the refusal is forgotten.
    manager->libraryName = "Default";
    manager->profileName = "Default";
    EXPECT_TRUE(Start());
    EXPECT_FALSE(manager->ProfileRefused());
}

}  // namespace

namespace {

// The middleware gives its reason for refusing a QoS only in its log, which the user may have
// silenced: the message box and the log line give it all the same, and the user's verbosity
// stands afterwards.
TEST_F(EntityManager, AQosTheMiddlewareRefusesIsReportedWithItsReason) {
    ASSERT_TRUE(Start());
    struct DefaultVerbosityAfterwards {
        ~DefaultVerbosityAfterwards() {
            VORN_Config_Logger_set_verbosity(VORN_Config_Logger_get_instance(),
                                             VORN_CONFIG_LOG_VERBOSITY_ERROR);
        }
    } restore;
    manager->SetVerbosity(0);
    const struct {
        bool publisher;
        std::function<void(Shape &)> configure;
        std::string box, log;
    } cases[] = {
        {true, [](Shape &s) { s.writerQos.history.depth = 0; },
         "ERROR: <-DDS-> create_datawriter error\n\ninconsistent QoS policy: depth\ninconsistent QoS policy: "
         "history",
         "create_datawriter error: inconsistent QoS policy: depth; inconsistent QoS policy: history\n"},
        {false, [](Shape &s) { s.readerQos.history.depth = -1; },
         "ERROR: <-DDS-> create_datareader error\n\ninconsistent QoS policy: depth\ninconsistent QoS policy: "
         "history",
         "create_datareader error: inconsistent QoS policy: depth; inconsistent QoS policy: history"},
        {false,
         [](Shape &s) {
             s.readerQos.deadline.period = {1, 0};
             s.readerQos.time_based_filter.minimum_separation = {1, 1};
         },
         "ERROR: <-DDS-> create_datareader error\n\ninconsistent QoS policies: deadline.period and "
         "time_based_filter.minimum_separation",
         "create_datareader error: inconsistent QoS policies: deadline.period and "
         "time_based_filter.minimum_separation"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        boxes.clear();
        std::unique_ptr<Shape> shape = MakeShape(context, "Square", c.publisher, "Red", 30.0F);
        c.configure(*shape);
        EXPECT_FALSE(shape->Create());
        EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
        EXPECT_TRUE(Logged(c.log)) << ::testing::PrintToString(logged);
        EXPECT_EQ(QAVLog_g_maskDds.levelMask, 0u);
    }
    EXPECT_TRUE(manager->writers.empty() && manager->readers.empty());
}

// What the logger puts before a message (the activity context, the function's name) and after
// it (the line end) is not part of it.
TEST(MiddlewareLog, AMessageIsTheLineWithoutTheLoggersPrefixAndLineEnd) {
    const std::pair<const char *, const char *> cases[] = {
        {"DDS_DataWriterQos_is_consistentI:inconsistent QoS policy: depth\n",
         "inconsistent QoS policy: depth"},
        {"[D0003|CREATE Writer] DDSDataWriter_impl::createI:!create writer\n", "!create writer"},
        {"[CREATE Topic] no function: here\r\n", "no function: here"},
        {"plain text", "plain text"},
        {"::odd:text\n", "::odd:text"},
        {"\n", ""},
    };
    for (const auto &[line, message] : cases) {
        EXPECT_EQ(MiddlewareLog_message(line), message) << line;
    }
}

}  // namespace
