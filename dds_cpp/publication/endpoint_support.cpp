#include "dds_cpp/publication/endpoint_support.h"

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
