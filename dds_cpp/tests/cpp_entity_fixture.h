/*
 * Builds and takes down the surroundings in which C++ wrappers live inside the memory of C
 * entities. SetUp first reserves room for the wrappers in the participant's QoS, then creates the
 * participant and registers the type, and the helpers rely on all of that. The create helpers
 * return null on failure and leave the checking to the test. What they make belongs to the
 * participant, so TearDown frees it together with whatever a test left behind.
 */
#pragma once
// A participant of a factory of the test's own whose user-object areas hold the C++ wrappers, with
// the built-in string type registered as "String": enough for topics, content-filtered topics,
// flow controllers and untyped writers and readers made by the C++ layer over the C layer.

#include <gtest/gtest.h>

#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/tests/participant_layers_fixture.h"
#include "dds_cpp/flow_controller/flow_controller_impl.h"
#include "dds_cpp/publication/data_writer_impl.h"
#include "dds_cpp/publication/publisher_impl.h"
#include "dds_cpp/subscription/data_reader_impl.h"
#include "dds_cpp/subscription/subscriber_impl.h"
#include "dds_cpp/topic/topic_impl.h"

namespace cpptest {

// A test that adds a second participant must use this same domain, or the two will not discover
// each other.
constexpr DDS_Long CPP_ENTITY_DOMAIN = 3;
constexpr const char *STRING_TYPE = "String";

// Takes the size from the wrapper type itself, so the reserved area follows when a member is added
// to the class.
template <class T>
DDS_UserObjectSettings_t CppEntity_roomFor() {
    return {static_cast<DDS_Long>(sizeof(T)), 8};
}

class CppEntityTest : public ddstest::OwnFactoryTest {
protected:
    void SetUp() override {
        // The skip leaves SetUp early, but TearDown still runs, which is why it tests its pointers
        // for null.
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        // A fatal failure inside a helper returns from that helper alone; this macro makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(startFactory());
        ASSERT_NO_FATAL_FAILURE(useLoopback());
        // The areas must be sized before the participant is created from this QoS, because the
        // wrappers are later constructed in them.
        qos.user_object.topic_user_object = CppEntity_roomFor<DDSTopic_impl>();
        qos.user_object.content_filtered_topic_user_object =
            CppEntity_roomFor<DDSContentFilteredTopic_impl>();
        qos.user_object.publisher_user_object = CppEntity_roomFor<DDSPublisher_impl>();
        qos.user_object.data_writer_user_object = CppEntity_roomFor<DDSDataWriter_impl>();
        qos.user_object.subscriber_user_object = CppEntity_roomFor<DDSSubscriber_impl>();
        qos.user_object.data_reader_user_object = CppEntity_roomFor<DDSDataReader_impl>();
        qos.user_object.flow_controller_user_object = CppEntity_roomFor<DDSFlowController_impl>();
        participant =
            DDS_DomainParticipantFactory_create_participant(factory, CPP_ENTITY_DOMAIN, &qos, nullptr, 0);
        ASSERT_NE(participant, nullptr);
        ASSERT_EQ(DDS_StringTypeSupport_register_type(participant, STRING_TYPE), DDS_RETCODE_OK);
    }

    void TearDown() override {
        if (participant != nullptr) {
            // Order matters: a participant that still holds entities refuses deletion, and the
            // factory is finished last.
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        if (factory != nullptr) {
            finishFactory();
        }
    }

    DDSTopic_impl *createTopic(const char *name, DDSTopicListener *listener = nullptr,
                               DDS_StatusMask mask = 0) {
        return DDSTopic_impl::createI(participant, name, STRING_TYPE, DDS_TOPIC_QOS_DEFAULT_RECORD, listener,
                                      mask);
    }

    // An untyped writer wrapper over a C writer of a new publisher (no type support is needed).
    DDSDataWriter_impl *createWriter(DDSTopic_impl *topic) {
        DDS_Publisher *publisher =
            DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        if (publisher == nullptr) {
            return nullptr;
        }
        // The topic must not be null. If the writer fails, the new publisher stays with the
        // participant until TearDown.
        DDS_DataWriter *writer = DDS_Publisher_create_datawriter(publisher, topic->get_c_topicI(),
                                                                 DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0);
        if (writer == nullptr) {
            return nullptr;
        }
        // Constructs the wrapper in the C writer's own user-object area, so it must not be passed
        // to delete; its storage goes with the C writer.
        return new (DDS_Entity_get_user_objectI(DDS_DataWriter_as_entity(writer))) DDSDataWriter_impl(writer);
    }

    // Accepts a plain or a content-filtered topic's description. The qos parameter hides the
    // fixture's member of that name, which is the participant's.
    DDSDataReader_impl *createReader(DDS_TopicDescription *description, const DDS_DataReaderQos *qos) {
        subscriber =
            DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        // The subscriber gets its wrapper before a reader is made under it.
        if (subscriber == nullptr || DDSSubscriber_impl::initializeI(subscriber) == nullptr) {
            return nullptr;
        }
        DDS_DataReader *reader = DDS_Subscriber_create_datareader(subscriber, description, qos, nullptr, 0);
        if (reader == nullptr) {
            return nullptr;
        }
        return new (DDS_Entity_get_user_objectI(DDS_DataReader_as_entity(reader))) DDSDataReader_impl(reader);
    }

    DDS_DomainParticipant *participant = nullptr;
    // Holds the subscriber of the latest createReader call; earlier ones remain the participant's
    // to delete.
    DDS_Subscriber *subscriber = nullptr;
};

}  // namespace cpptest
