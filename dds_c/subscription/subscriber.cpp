// Subscribers as the participant deletes them, and the deletion of their data readers: the
// permission check, the factory's hooks around it, the destruction of the presentation group and
// the record finalizer.

#include <cstddef>

#include "dds_c/dds_string.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_group_access.h"

const QAVLogMessageTemplate DDS_SUBSCRIBER_LOG_DELETED_READER_s = {0x020F4100, "deleted reader: topic=%s\n"};

#define DDSSubscriber_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, level, method, __VA_ARGS__)

namespace {

DDS_Subscriber *DDSSubscriber_fromEntity(DDS_Entity *entity) {
    static_assert(offsetof(DDS_SubscriberImpl, as_entity) == 0, "a subscriber starts with its entity");
    return reinterpret_cast<DDS_Subscriber *>(entity);
}

const DDS_EntityHookRecord *DDSSubscriber_hooks(DDS_Subscriber *subscriber) {
    DDS_DomainParticipantFactory *factory = DDS_Entity_get_participant_factoryI(&subscriber->as_entity);
    return DDS_DomainParticipantFactory_get_participant_listener(
        factory != nullptr ? factory : DDS_DomainParticipantFactory_get_instance());
}

void DDSSubscriber_freeName(char **name) {
    DDS_String_free(*name);
    *name = nullptr;
}

}  // namespace

DDS_Long DDS_Subscriber_get_record_sizeI(const DDS_UserObjectSettings_t *settings) {
    return DDS_UserObjectSettings_get_record_sizeI(settings,
                                                   static_cast<DDS_Long>(sizeof(DDS_SubscriberImpl)));
}

PRESPsReaderGroup *DDS_Subscriber_get_presentation_subscriberI(DDS_Subscriber *subscriber) {
    return subscriber->presentation_group;
}

DDS_Boolean DDS_Subscriber_is_enabledI(DDS_Entity *entity) {
    const PRESPsReaderGroup *group = DDSSubscriber_fromEntity(entity)->presentation_group;
    return group != nullptr && PRESEntity_isEnabled(group) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_InstanceHandle_t *DDS_Subscriber_get_instance_handleI(DDS_InstanceHandle_t *handle, DDS_Entity *entity) {
    PRESPsService_guidToInstanceHandle(&DDSSubscriber_fromEntity(entity)->presentation_group->head.guid,
                                       reinterpret_cast<PRESInstanceHandle *>(handle));
    return handle;
}

// ---- deleting readers ----

DDS_ReturnCode_t DDS_Subscriber_get_delete_datareader_permissionI(DDS_Subscriber *subscriber,
                                                                  DDS_DataReader *reader) {
    static const char *const METHOD_NAME = "DDS_Subscriber_get_delete_datareader_permissionI";
    if (subscriber == nullptr || reader == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                          subscriber == nullptr ? "self" : "reader");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (DDS_DataReader_get_subscriberI(reader) != subscriber) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_Entity *entity = &subscriber->as_entity;
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, nullptr, DDS_BOOLEAN_TRUE, reader,
                                                   DDS_DomainEntity_get_workerI(entity))) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_Subscriber_delete_datareader(DDS_Subscriber *self, DDS_DataReader *a_datareader) {
    static const char *const METHOD_NAME = "DDS_Subscriber_delete_datareader";
    if (self == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (a_datareader == nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_EntityActivityGuard labels(&self->as_entity, DDS_DomainEntity_get_workerI(&self->as_entity),
                                   &DDS_ACTIVITY_DELETE_s, 0, "Reader", a_datareader->topic_description);
    const DDS_EntityHookRecord *hooks = DDSSubscriber_hooks(self);
    void *beforeValue = nullptr;
    if (hooks->before_delete_datareader != nullptr) {
        beforeValue = hooks->before_delete_datareader(self, a_datareader, hooks->hook_data);
    }
    // The monitoring listener's reader-about-to-be-deleted callback belongs here, before the
    // permission check, once the participant has a monitoring listener to hand its subscribers.
    DDS_ReturnCode_t result = DDS_Subscriber_get_delete_datareader_permissionI(self, a_datareader);
    if (result != DDS_RETCODE_OK) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "reader");
        return result;
    }
    // Read while the reader still exists: the log line names its topic afterwards.
    const char *topicName = DDS_TopicDescription_get_name(a_datareader->topic_description);
    result = DDS_DataReader_deleteI(a_datareader);
    if (result != DDS_RETCODE_OK) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "reader");
    } else {
        DDSSubscriber_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_SUBSCRIBER_LOG_DELETED_READER_s, topicName);
    }
    if (hooks->after_delete_datareader != nullptr) {
        hooks->after_delete_datareader(self, a_datareader, result, beforeValue, hooks->hook_data);
    }
    return result;
}

// ---- destruction and finalization ----

DDS_ReturnCode_t DDS_Subscriber_destroyI(DDS_Subscriber *subscriber) {
    if (subscriber == nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_DomainParticipant *participant = subscriber->as_entity.participant;
    int32_t failReason = 0;
    if (!PRESParticipant_destroyGroup(DDS_DomainParticipant_get_presentation_participantI(participant),
                                      &failReason, &subscriber->presentation_group->head,
                                      DDS_DomainParticipant_get_workerI(participant))) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, "DDS_Subscriber_destroyI()", &DDS_LOG_DELETE_FAILURE_s,
                          "PRESGroup");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

void DDS_Subscriber_finalizeI(void *hook, void *subscriber, REDAWorker *argument) {
    auto *self = static_cast<DDS_Subscriber *>(subscriber);
    // A group whose record was never built (its creation failed half-way) has nothing to finalize.
    if (self == nullptr || !DDS_Entity_begin_finalizeI(&self->as_entity, hook, argument)) {
        return;
    }
    DDS_DataReaderQos_finalize(&self->default_datareader_qos);
    DDSSubscriber_freeName(&self->default_profile);
    DDSSubscriber_freeName(&self->default_profile_library);
    DDSSubscriber_freeName(&self->default_library);
    DDSSubscriber_freeName(&self->default_datareader_qos_library);
    DDSSubscriber_freeName(&self->default_datareader_qos_profile);
    // With the finalizer's worker: it may run on the database cleanup thread, which has no worker
    // of the participant's.
    DDS_DomainParticipant_release_exclusive_areaI(self->as_entity.participant, self->as_entity.exclusive_area,
                                                  argument);
    self->as_entity.exclusive_area = nullptr;
    self->as_entity.participant = nullptr;  // finalized: a reused block is not taken for a record
}
