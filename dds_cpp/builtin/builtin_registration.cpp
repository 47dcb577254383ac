// What a participant's creation and deletion do with the middleware's own data types.

#include "dds_c/entity/entity_impl.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_lookup.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_cpp/dds_builtin_types.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/publication/endpoint_support.h"

namespace {

// The built-in topics in the order their readers, topics and types are removed.
const char *const DDS_BUILTIN_TOPIC_NAMES[] = {"DCPSSubscription", "DCPSPublication", "DCPSParticipant",
                                               "DCPSTopic"};

// Having no built-in subscriber counts as success. Otherwise its readers go first, each looked up
// by its topic name, and then the subscriber itself. The first failed deletion of a reader ends
// the work with the subscriber still in place.
DDS_ReturnCode_t DDSBuiltinTopics_deleteReaders(DDSDomainParticipant *participant) {
    DDS_Subscriber *c_subscriber = DDS_DomainParticipant_get_builtin_subscriberI(
        participant->get_c_participantI(), nullptr, nullptr, DDS_BOOLEAN_FALSE);
    if (c_subscriber == nullptr) {
        return DDS_RETCODE_OK;
    }
    for (const char *name : DDS_BUILTIN_TOPIC_NAMES) {
        DDS_DataReader *c_reader =
            DDS_Subscriber_lookup_datareaderI(c_subscriber, nullptr, nullptr, nullptr, name);
        // A topic without a reader is passed over, so a call after a partly failed one can go on
        // from where that one stopped.
        if (c_reader != nullptr) {
            const DDS_ReturnCode_t result = DDS_Subscriber_delete_datareader(c_subscriber, c_reader);
            if (result != DDS_RETCODE_OK) {
                return result;
            }
        }
    }
    // A subscriber may or may not have a C++ object; dynamic_cast yields null for a null interface
    // as well as for one of another class. With an object the deletion goes through the C++
    // participant, without one straight through the C API.
    auto *subscriber =
        dynamic_cast<DDSSubscriber *>(DDSEndpoint_interface_ofI(DDS_Subscriber_as_entity(c_subscriber)));
    return subscriber != nullptr
               ? participant->delete_subscriber(subscriber)
               : DDS_DomainParticipant_delete_subscriber(participant->get_c_participantI(), c_subscriber);
}

// A name is skipped without an error when it has no description, when the description does not
// narrow to a topic, or when the topic has no DDSTopic object. The first failed deletion is
// returned at once and the topics after it stay.
DDS_ReturnCode_t DDSBuiltinTopics_deleteTopics(DDSDomainParticipant *participant) {
    for (const char *name : DDS_BUILTIN_TOPIC_NAMES) {
        DDS_TopicDescription *c_description = DDS_DomainParticipant_lookup_topicdescriptionI(
            participant->get_c_participantI(), nullptr, nullptr, DDS_BOOLEAN_FALSE, name);
        DDS_Topic *c_topic = c_description != nullptr ? DDS_Topic_narrow(c_description) : nullptr;
        auto *topic = c_topic != nullptr
                          ? dynamic_cast<DDSTopic *>(DDSEndpoint_interface_ofI(DDS_Topic_as_entity(c_topic)))
                          : nullptr;
        if (topic != nullptr) {
            const DDS_ReturnCode_t result = participant->delete_topic(topic);
            if (result != DDS_RETCODE_OK) {
                return result;
            }
        }
    }
    return DDS_RETCODE_OK;
}

}  // namespace

// Registers each type under its support's own default name, the one that DDSBuiltinTopics_cleanupI
// later unregisters. result carries the first failure through the remaining tests, so no later
// type is tried; types registered before it are not taken back here.
DDS_ReturnCode_t DDSBuiltinTopicTypes_registerI(DDSDomainParticipant *participant) {
    DDS_ReturnCode_t result = DDSParticipantBuiltinTopicDataTypeSupport::register_type(
        participant, DDSParticipantBuiltinTopicDataTypeSupport::get_type_name());
    if (result == DDS_RETCODE_OK) {
        result = DDSPublicationBuiltinTopicDataTypeSupport::register_type(
            participant, DDSPublicationBuiltinTopicDataTypeSupport::get_type_name());
    }
    if (result == DDS_RETCODE_OK) {
        result = DDSSubscriptionBuiltinTopicDataTypeSupport::register_type(
            participant, DDSSubscriptionBuiltinTopicDataTypeSupport::get_type_name());
    }
    if (result == DDS_RETCODE_OK) {
        result = DDSTopicBuiltinTopicDataTypeSupport::register_type(
            participant, DDSTopicBuiltinTopicDataTypeSupport::get_type_name());
    }
    return result;
}

// If the third of the four registrations fails, its code is returned, the fourth is not tried and
// the first two remain registered.
DDS_ReturnCode_t DDSBuiltinDataTypes_registerI(DDSDomainParticipant *participant) {
    DDS_ReturnCode_t result =
        DDSStringTypeSupport::register_type(participant, DDSStringTypeSupport::get_type_name());
    if (result == DDS_RETCODE_OK) {
        result = DDSOctetsTypeSupport::register_type(participant, DDSOctetsTypeSupport::get_type_name());
    }
    if (result == DDS_RETCODE_OK) {
        result =
            DDSKeyedStringTypeSupport::register_type(participant, DDSKeyedStringTypeSupport::get_type_name());
    }
    if (result == DDS_RETCODE_OK) {
        result =
            DDSKeyedOctetsTypeSupport::register_type(participant, DDSKeyedOctetsTypeSupport::get_type_name());
    }
    return result;
}

// Has to use the same names as DDSBuiltinDataTypes_registerI. It stops at the first failure:
// should the octets type be refused, both keyed types stay registered.
DDS_ReturnCode_t DDSBuiltinDataTypes_unregisterI(DDSDomainParticipant *participant) {
    DDS_ReturnCode_t result =
        DDSStringTypeSupport::unregister_type(participant, DDSStringTypeSupport::get_type_name());
    if (result == DDS_RETCODE_OK) {
        result = DDSOctetsTypeSupport::unregister_type(participant, DDSOctetsTypeSupport::get_type_name());
    }
    if (result == DDS_RETCODE_OK) {
        result = DDSKeyedStringTypeSupport::unregister_type(participant,
                                                            DDSKeyedStringTypeSupport::get_type_name());
    }
    if (result == DDS_RETCODE_OK) {
        result = DDSKeyedOctetsTypeSupport::unregister_type(participant,
                                                            DDSKeyedOctetsTypeSupport::get_type_name());
    }
    return result;
}

// Takes things apart against their dependencies: readers use topics and topics use types, and DDS
// refuses to delete a topic that still has readers. Each stage therefore runs only after the one
// before it has succeeded. The string and octets data types are not touched here;
// DDSBuiltinDataTypes_unregisterI handles them.
DDS_ReturnCode_t DDSBuiltinTopics_cleanupI(DDSDomainParticipant *participant) {
    if (participant == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_ReturnCode_t result = DDSBuiltinTopics_deleteReaders(participant);
    if (result == DDS_RETCODE_OK) {
        result = DDSBuiltinTopics_deleteTopics(participant);
    }
    if (result == DDS_RETCODE_OK) {
        result = DDSParticipantBuiltinTopicDataTypeSupport::unregister_type(
            participant, DDSParticipantBuiltinTopicDataTypeSupport::get_type_name());
    }
    if (result == DDS_RETCODE_OK) {
        result = DDSPublicationBuiltinTopicDataTypeSupport::unregister_type(
            participant, DDSPublicationBuiltinTopicDataTypeSupport::get_type_name());
    }
    if (result == DDS_RETCODE_OK) {
        result = DDSSubscriptionBuiltinTopicDataTypeSupport::unregister_type(
            participant, DDSSubscriptionBuiltinTopicDataTypeSupport::get_type_name());
    }
    if (result == DDS_RETCODE_OK) {
        result = DDSTopicBuiltinTopicDataTypeSupport::unregister_type(
            participant, DDSTopicBuiltinTopicDataTypeSupport::get_type_name());
    }
    return result;
}
