// Topic records as the participant deletes them: their destruction through the presentation
// participant and their finalizer, and the entity callbacks every topic record is built with.

#include "pres/participant/topic.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/service/ps_group_access.h"

namespace {

DDS_Topic *DDSTopic_fromEntity(DDS_Entity *entity) {
    // The entity is embedded after the three views.
    return reinterpret_cast<DDS_Topic *>(reinterpret_cast<char *>(entity) - offsetof(DDS_TopicImpl, entity));
}

PRESTopic *DDSTopic_presentationTopic(DDS_Topic *topic) {
    return static_cast<PRESTopic *>(topic->description.presentation_topic);
}

}  // namespace

DDS_Long DDS_Topic_get_record_sizeI(const DDS_UserObjectSettings_t *settings) {
    return DDS_UserObjectSettings_get_record_sizeI(settings, static_cast<DDS_Long>(sizeof(DDS_TopicImpl)));
}

DDS_Boolean DDS_Topic_is_enabledI(DDS_Entity *entity) {
    const PRESTopic *topic = DDSTopic_presentationTopic(DDSTopic_fromEntity(entity));
    return topic != nullptr && topic->state == PRES_TOPIC_STATE_ENABLED ? DDS_BOOLEAN_TRUE
                                                                        : DDS_BOOLEAN_FALSE;
}

DDS_InstanceHandle_t *DDS_Topic_get_instance_handleI(DDS_InstanceHandle_t *handle, DDS_Entity *entity) {
    PRESPsService_guidToInstanceHandle(&DDSTopic_presentationTopic(DDSTopic_fromEntity(entity))->guid,
                                       reinterpret_cast<PRESInstanceHandle *>(handle));
    return handle;
}

DDS_ReturnCode_t DDS_Topic_destroyI(DDS_Topic *topic) {
    if (topic == nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_DomainParticipant *participant = topic->entity.participant;
    int32_t failReason = 0;
    if (!PRESParticipant_destroyTopic(DDS_DomainParticipant_get_presentation_participantI(participant),
                                      &failReason, DDSTopic_presentationTopic(topic),
                                      DDS_DomainParticipant_get_workerI(participant))) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, "DDS_Topic_destroyI",
                     &DDS_LOG_DELETE_FAILURE_s, "PRESTopic");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

void DDS_Topic_finalizeI(void *hook, void *topic, REDAWorker *argument) {
    auto *self = static_cast<DDS_Topic *>(topic);
    if (self == nullptr || !DDS_Entity_begin_finalizeI(&self->entity, hook, argument)) {
        return;
    }
    self->entity.participant = nullptr;  // finalized: a reused block is not taken for a record
}
