#include "dds_c/participant/participant_monitoring.h"

#include "dds_c/dds_property.h"
#include "dds_c/types/dds_log.h"

namespace {

const QAVLogMessageTemplate DDS_MONITORING_LOG_s = {0x020F4110, "%s\n"};
constexpr const char *DDS_MONITORING_LIBRARY_PROPERTY = "qav.monitor.library";

}  // namespace

int DDS_DomainParticipantMonitoring_initializeI(DDS_DomainParticipantMonitoring *monitoring, DDS_Registry *,
                                                DDS_DomainParticipantImpl *,
                                                const DDS_DomainParticipantQos *qos) {
    const char *const METHOD_NAME = "DDS_DomainParticipantMonitoring_initializeI";
    *monitoring = DDS_DomainParticipantMonitoring{};
    if (DDS_PropertyQosPolicyHelper_lookup_property(const_cast<DDS_PropertyQosPolicy *>(&qos->property),
                                                    DDS_MONITORING_LIBRARY_PROPERTY) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_MONITORING_LOG_s,
                     "monitoring not configured");
        return 0;
    }
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s,
                 "monitoring library instance");
    return 1;
}

int DDS_DomainParticipantMonitoring_enableI(DDS_DomainParticipantMonitoring *, DDS_DomainParticipantImpl *) {
    return 0;
}

int DDS_DomainParticipantMonitoring_shutdownI(DDS_DomainParticipantMonitoring *,
                                              DDS_DomainParticipantImpl *) {
    return 0;
}

void DDS_DomainParticipantMonitoring_finalizeI(DDS_DomainParticipantMonitoring *monitoring) {
    *monitoring = DDS_DomainParticipantMonitoring{};
}

void DDS_DomainParticipantMonitoring_participantNotifyEnableContainedEntities(
    DDS_DomainParticipantMonitoring *, DDS_DomainParticipantImpl *) {}
