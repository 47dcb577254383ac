// The liveliness part of a participant: the inter-participant support's life with the participant.

#include "dds_c/participant/participant_liveliness.h"

#include "dds_c/qos/participant_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "pres/service/ps_endpoint_property.h"

namespace {

// The settings the QoS conversion does not reach keep the presentation layer's endpoint defaults,
// but for the room the endpoint defaults do not give: the writer keeps the last message of each of
// its few instances (one per liveliness kind), the reader one per remote participant and kind,
// as many as come.
PRESInterParticipantProperty DDSLiveliness_defaultProperty() {
    PRESInterParticipantProperty property = {};
    property.readerTemplate = PRES_PS_READER_PROPERTY_DEFAULT;
    property.writerTemplate = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.writerTemplate.resourceLimits = {8, 8, -1, 8, 8, -1, 1, 1};
    property.readerTemplate.resourceLimits = {64, -1, -1, 32, -1, -1, 1, 32};
    return property;
}

}  // namespace

int DDS_DomainParticipantLiveliness_initialize(DDS_DomainParticipantLiveliness *self,
                                               const DDS_DomainParticipantQos *qos, int32_t service_id,
                                               PRESParticipant *presentation_participant,
                                               COMMENDFacade *facade, REDAExclusiveArea *reader_group_ea,
                                               REDAExclusiveArea *writer_group_ea, REDAWorker *worker) {
    self->inter_participant = nullptr;
    self->participant_message_data_max_length = qos->resource_limits.participant_message_data_max_length;
    PRESInterParticipantProperty property = DDSLiveliness_defaultProperty();
    DDSLivelinessPools pools = {};
    // The conversion only reads the QoS; it takes the alias lists' sequences as they are.
    DDS_DomainParticipantQos_to_liveliness_property(const_cast<DDS_DomainParticipantQos *>(qos), &property,
                                                    &pools);
    property.serviceId = service_id;
    self->inter_participant = PRESInterParticipant_new(presentation_participant, facade, reader_group_ea,
                                                       writer_group_ea, &property, worker);
    if (self->inter_participant == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR,
                     "DDS_DomainParticipantLiveliness_initialize", &DDS_LOG_CREATE_FAILURE_s, "liveliness");
        return 1;
    }
    return 0;
}

int DDS_DomainParticipantLiveliness_enableI(DDS_DomainParticipantLiveliness *self, PRESParticipant *,
                                            REDAWorker *worker) {
    if (!PRESInterParticipant_enable(self->inter_participant, worker)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, "DDS_DomainParticipantLiveliness_enableI",
                     &DDS_LOG_ENABLE_FAILURE_s, "liveliness");
        return 1;
    }
    return 0;
}

int DDS_DomainParticipantLiveliness_shutdownI(DDS_DomainParticipantLiveliness *self, REDAWorker *worker) {
    if (self->inter_participant == nullptr) {
        return 0;
    }
    if (!PRESInterParticipant_shutdown(self->inter_participant, worker)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR,
                     "DDS_DomainParticipantLiveliness_shutdownI", &DDS_LOG_DELETE_FAILURE_s, "liveliness");
        return 1;
    }
    return 0;
}

void DDS_DomainParticipantLiveliness_finalize(DDS_DomainParticipantLiveliness *self, REDAWorker *worker) {
    if (self->inter_participant != nullptr) {
        PRESInterParticipant_delete(self->inter_participant, worker);
    }
    self->inter_participant = nullptr;
}

void DDS_DomainParticipantLiveliness_get_qos(const DDS_DomainParticipantLiveliness *self,
                                             DDS_DomainParticipantQos *qos) {
    qos->resource_limits.participant_message_data_max_length = self->participant_message_data_max_length;
}
