// The factory operations of its own record that profile loading and the default names rely on:
// the default participant QoS setter, the default-name getters and unloading. They belong with
// the factory's construction (participant_factory.cpp), which replaces this file.

#include "dds_c/dds_qos_profiles.h"
#include "dds_c/participant/participant_factory.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_c/participant/xml_configuration_services.h"
#include "dds_c/qos/participant_qos_presentation.h"
#include "dds_c/types/dds_log.h"

// Works directly on the factory record: the setter checks a participant QoS and copies it into the
// stored default, the getters hand out stored name pointers, and unloading frees the parsed
// profile tree. Only unloading takes the factory lock here.
DDS_ReturnCode_t DDS_DomainParticipantFactory_set_default_participant_qos(
    DDS_DomainParticipantFactory *self, const DDS_DomainParticipantQos *qos) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_set_default_participant_qos";
    if (self == nullptr || qos == nullptr) {
        // With both arguments null, the log names "self", since it is tested first.
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     self == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Checked before the copy, so a rejected QoS leaves the stored default unchanged.
    if (!DDS_DomainParticipantQos_is_consistentI(qos, nullptr, nullptr)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_INCONSISTENT_QOS);
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    return DDS_DomainParticipantQos_copy(&self->default_participant_qos, qos);
}

// Returns the record's own string, not a copy; a null factory gives null without a log.
const char *DDS_DomainParticipantFactory_get_default_library(DDS_DomainParticipantFactory *self) {
    return self != nullptr ? self->default_library : nullptr;
}

const char *DDS_DomainParticipantFactory_get_default_profile(DDS_DomainParticipantFactory *self) {
    return self != nullptr ? self->default_profile : nullptr;
}

const char *DDS_DomainParticipantFactory_get_default_profile_library(DDS_DomainParticipantFactory *self) {
    return self != nullptr ? self->default_profile_library : nullptr;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_unload_profiles(DDS_DomainParticipantFactory *self) {
    // The null test comes first, so the lock call never sees a null factory; the next line tests
    // again to tell bad parameter from lock failure.
    if (self == nullptr || DDS_DomainParticipantFactory_lockI(self) != 0) {
        return self == nullptr ? DDS_RETCODE_BAD_PARAMETER : DDS_RETCODE_ERROR;
    }
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    if (self->profile_tree != nullptr && xml != nullptr) {
        xml->parser_free_dom(self->xml_parser, self->profile_tree);
    }
    // Cleared while still locked, so a second unload finds null, skips the free and returns OK.
    self->profile_tree = nullptr;
    DDS_DomainParticipantFactory_unlockI(self);
    return DDS_RETCODE_OK;
}
