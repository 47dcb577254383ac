#include "dds_cpp/publication/endpoint_support.h"

#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_cpp/dds_entity.h"
#include "dds_cpp/topic/topic_impl.h"
#include "wire/cdr/type_plugin.h"

DDSTypeSupport *DDSEndpoint_find_type_supportI(DDS_DomainParticipant *c_participant, const char *type_name) {
    if (c_participant == nullptr || type_name == nullptr) {
        return nullptr;
    }
    PRESTypePlugin *plugin = DDS_DomainParticipant_lookup_type_pluginI(c_participant, type_name);
    return plugin != nullptr ? static_cast<DDSTypeSupport *>(PRESTypePlugin_getTypeSupport(plugin)) : nullptr;
}

DDS_TopicDescription *DDSEndpoint_c_topic_descriptionI(DDSTopicDescription *topic) {
    if (topic == nullptr) {
        return nullptr;
    }
    return static_cast<DDSTopicDescription_impl *>(topic->get_description_implI())
        ->get_c_topic_descriptionI();
}

DDSEntity *DDSEndpoint_interface_ofI(DDS_Entity *c_entity) {
    DDSEntity_impl *impl = DDSEntity_impl::from_c_entityI(c_entity);
    return impl != nullptr ? impl->get_interfaceI() : nullptr;
}

DDSTopicDescription *DDSEndpoint_description_ofI(DDS_TopicDescription *c_description) {
    if (c_description == nullptr) {
        return nullptr;
    }
    // A topic is both an entity and a description: its description is reached through DDSTopic,
    // since the wrapper holds a second description base that a cast from the entity finds ambiguous.
    DDS_Topic *c_topic = DDS_Topic_narrow(c_description);
    if (c_topic != nullptr) {
        auto *topic = dynamic_cast<DDSTopic *>(DDSEndpoint_interface_ofI(DDS_Topic_as_entity(c_topic)));
        return topic;
    }
    // A content-filtered topic is no entity: its wrapper lives in its own record's user object.
    auto *impl = static_cast<DDSContentFilteredTopic_impl *>(c_description->user_object);
    return impl != nullptr ? impl->get_topic_descriptionI() : nullptr;
}
