// Until profile documents are read, a factory has no profiles to load and its default
// participant QoS is the one set on it.

#include "dds_c/participant/participant_factory.h"
#include "dds_c/participant/participant_factory_profiles.h"

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profilesI(DDS_DomainParticipantFactory *factory,
                                                             DDS_Boolean) {
    return factory != nullptr ? DDS_RETCODE_OK : DDS_RETCODE_BAD_PARAMETER;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_default_participant_qos(
    DDS_DomainParticipantFactory *factory, DDS_DomainParticipantQos *qos) {
    if (factory == nullptr || qos == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_DomainParticipantQos_copy(qos, &factory->default_participant_qos);
}
