#pragma once
// One participant of the test's own factory on loopback, with ShapeType registered and a topic
// "Square" of it: the start of the tests whose writers and readers meet inside one participant.
// The derived test names its domain (tests of different executables run side by side in one
// namespace must not meet), and the type's code where it filters on the type's members. TearDown takes the
// participant's listener away first, so that no callback of the test runs while its entities go. Sockets:
// inside scripts/netns only; SetUp skips the test elsewhere.

#include <gtest/gtest.h>

#include <cstdlib>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_topic.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "pres/tests/ps_shape_type.h"

namespace ddstest {

class ShapeTopicTest : public OwnFactoryTest {
protected:
    explicit ShapeTopicTest(DDS_DomainId_t domainId, const DDS_TypeCode *typeCode = nullptr)
        : domainId(domainId), typeCode(typeCode) {}

    void SetUp() override {
        if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        ASSERT_NO_FATAL_FAILURE(startFactory());
        ASSERT_NO_FATAL_FAILURE(useLoopback());
        participant = DDS_DomainParticipantFactory_create_participant(factory, domainId, &qos, nullptr, 0);
        ASSERT_NE(participant, nullptr);
        plugin = prestest::Shape_plugin();
        if (typeCode != nullptr) {
            plugin.typeCode = const_cast<DDS_TypeCode *>(typeCode);
        }
        ASSERT_EQ(DDS_DomainParticipant_register_type(participant, "ShapeType", &plugin, nullptr),
                  DDS_RETCODE_OK);
        topic = DDS_DomainParticipant_create_topic(participant, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT,
                                                   nullptr, 0);
        ASSERT_NE(topic, nullptr);
    }
    void TearDown() override {
        if (participant != nullptr) {
            DDS_DomainParticipant_set_listener(participant, nullptr, 0);
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        if (factory != nullptr) {
            finishFactory();
        }
    }

    const DDS_DomainId_t domainId;
    const DDS_TypeCode *const typeCode;
    PRESTypePlugin plugin = {};
    DDS_DomainParticipant *participant = nullptr;
    DDS_Topic *topic = nullptr;
};

}  // namespace ddstest
