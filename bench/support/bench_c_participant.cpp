#include "bench/support/bench_c_participant.h"

#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_qos_profiles.h"

namespace benchsupport {

DDS_DomainParticipant *CParticipant_create(DDS_DomainParticipantFactory *factory, DDS_DomainId_t domain,
                                           PRESTypePlugin *plugin, const CParticipantOptions &options) {
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos);
    if (options.udpv4Only) {
        qos.transport_builtin.mask = DDS_TRANSPORTBUILTIN_UDPv4;
    }
    DDS_PropertyQosPolicyHelper_add_property(
        &qos.property, "dds.transport.UDPv4.builtin.ignore_loopback_interface", "0", DDS_BOOLEAN_FALSE);
    if (options.fastAnnouncements) {
        qos.discovery_config.min_initial_participant_announcement_period = {0, 50000000};
        qos.discovery_config.max_initial_participant_announcement_period = {0, 100000000};
    }
    DDS_DomainParticipant *p =
        DDS_DomainParticipantFactory_create_participant(factory, domain, &qos, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&qos);
    if (p != nullptr && DDS_DomainParticipant_register_type(p, "Blob", plugin, nullptr) != DDS_RETCODE_OK) {
        CParticipant_delete(factory, p);
        return nullptr;
    }
    return p;
}

void CParticipant_delete(DDS_DomainParticipantFactory *factory, DDS_DomainParticipant *participant) {
    if (participant != nullptr) {
        DDS_DomainParticipant_delete_contained_entities(participant);
        DDS_DomainParticipantFactory_delete_participant(factory, participant);
    }
}

}  // namespace benchsupport
