#include "dds_cpp/publication/endpoint_support.h"

#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_lookup.h"
#include "dds_cpp/dds_entity.h"
#include "dds_cpp/dds_participant.h"
#include "wire/cdr/type_plugin.h"

DDSTypeSupport *DDSEndpoint_find_type_supportI(DDS_DomainParticipant *c_participant, const char *type_name) {
    if (c_participant == nullptr || type_name == nullptr) {
        return nullptr;
    }
    PRESTypePlugin *plugin = DDS_DomainParticipant_lookup_type_pluginI(c_participant, type_name);
    return plugin != nullptr ? static_cast<DDSTypeSupport *>(PRESTypePlugin_getTypeSupport(plugin)) : nullptr;
}

DDS_TopicDescription *DDSEndpoint_c_topic_descriptionI(DDSTopicDescription *topic) {
    DDSDomainParticipant *participant = topic != nullptr ? topic->get_participant() : nullptr;
    if (participant == nullptr) {
        return nullptr;
    }
    return DDS_DomainParticipant_lookup_topicdescriptionI(participant->get_c_participantI(), nullptr, nullptr,
                                                          DDS_BOOLEAN_FALSE, topic->get_name());
}

DDSEntity *DDSEndpoint_interface_ofI(DDS_Entity *c_entity) {
    DDSEntity_impl *impl = DDSEntity_impl::from_c_entityI(c_entity);
    return impl != nullptr ? impl->get_interfaceI() : nullptr;
}
