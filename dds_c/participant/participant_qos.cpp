// Reading back a participant's QoS. After creation no single copy of it exists: each part keeps
// the policies it was built from, so the record is gathered part by part, in the order the
// parts were built. The presentation part overwrites most of the record; when it cannot give
// its settings the rest is not gathered, since those parts only add to what it gives.

#include "dds_c/dds_domain_participant.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/types/dds_log.h"

namespace {

template <typename... Arguments>
void DDSParticipantQos_logError(const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                                Arguments... arguments) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, messageTemplate, arguments...);
}

// Exclusive areas, database and the transport configurator: built before the presentation
// participant, they hold what cannot change once it exists.
DDS_ReturnCode_t DDSParticipantQos_getLowerParts(DDS_DomainParticipant *participant,
                                                 DDS_DomainParticipantQos *qos, REDAWorker *worker,
                                                 const char *methodName) {
    DDS_DomainParticipantConcurrency_get_qos(&participant->concurrency, &qos->exclusive_area);
    DDS_ReturnCode_t result =
        DDS_DomainParticipantDatabase_get_qos(&participant->database, &qos->database, worker);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantQos_logError(methodName, &DDS_LOG_GET_FAILURE_s, "database QoS");
        return result;
    }
    result = DDS_DomainParticipantConfigurator_get_qos(&participant->configurator, qos, worker);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantQos_logError(methodName, &DDS_LOG_GET_FAILURE_s, "transport configuration QoS");
    }
    return result;
}

// The service's resource limits, discovery's configuration and liveliness's message length.
DDS_ReturnCode_t DDSParticipantQos_getUpperParts(DDS_DomainParticipant *participant,
                                                 DDS_DomainParticipantQos *qos, REDAWorker *worker,
                                                 const char *methodName) {
    DDS_ReturnCode_t result = DDS_DomainParticipantService_get_qos(&participant->service, qos, worker);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantQos_logError(methodName, &DDS_LOG_GET_FAILURE_s, "publish/subscribe service QoS");
        return result;
    }
    result = DDS_DomainParticipantDiscovery_get_qos(&participant->discovery, qos);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantQos_logError(methodName, &DDS_LOG_GET_FAILURE_s, "discovery QoS");
        return result;
    }
    DDS_DomainParticipantLiveliness_get_qos(&participant->liveliness, qos);
    return DDS_RETCODE_OK;
}

}  // namespace

DDS_ReturnCode_t DDS_DomainParticipant_get_qosI(DDS_DomainParticipant *participant,
                                                DDS_DomainParticipantQos *qos,
                                                DDS_Boolean sizeForParticipant) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_qosI";
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    if (worker == nullptr) {
        DDSParticipantQos_logError(METHOD_NAME, &DDS_LOG_GET_s, "worker");
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDSParticipantQos_getLowerParts(participant, qos, worker, METHOD_NAME);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    if (DDS_DomainParticipantPresentation_get_qos(&participant->presentation,
                                                  participant->presentation.participant, qos,
                                                  sizeForParticipant ? 1 : 0, worker) != 0) {
        DDSParticipantQos_logError(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "participant QoS");
        return DDS_RETCODE_ERROR;
    }
    result = DDSParticipantQos_getUpperParts(participant, qos, worker, METHOD_NAME);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // What the record itself keeps: the index reserved at enabling (the QoS's until then) and
    // the values fixed at creation.
    qos->wire_protocol.participant_id = participant->participant_index;
    qos->user_object = participant->user_object_qos;
    qos->resource_limits.max_partitions = participant->max_partitions;
    qos->protocol.vendor_specific_entity =
        participant->vendor_specific_entity ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipant_get_qos(DDS_DomainParticipant *self, DDS_DomainParticipantQos *qos) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_qos";
    if (self == nullptr) {
        DDSParticipantQos_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (qos == nullptr) {
        DDSParticipantQos_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_EntityActivityGuard labels(&self->as_entity, nullptr, &DDS_ACTIVITY_GET_QOS);
    return DDS_DomainParticipant_get_qosI(self, qos, DDS_BOOLEAN_TRUE);
}
