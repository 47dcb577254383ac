// Topic records as the participant creates and deletes them: the record in the user area of a
// presentation topic, its enabling, the forwarding of the inconsistent-topic status to the
// topic's listener, the destruction through the presentation participant and the finalizer.

#include "pres/participant/topic.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/qos/topic_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/service/ps_group_access.h"

namespace {

// The entity callbacks receive a pointer to the embedded entity, not to the record, so a plain
// cast would land past the views (24 bytes in with 8-byte pointers). Subtracting the member's
// offset leads back to the record. The argument must therefore be an entity that sits inside a
// DDS_TopicImpl.
DDS_Topic *DDSTopic_fromEntity(DDS_Entity *entity) {
    // The entity is embedded after the three views.
    return reinterpret_cast<DDS_Topic *>(reinterpret_cast<char *>(entity) - offsetof(DDS_TopicImpl, entity));
}

// The description keeps its presentation object as a void pointer because content-filtered topics
// use the same field for another type. In a topic record it is a PRESTopic, so no look at the kind
// is needed here.
PRESTopic *DDSTopic_presentationTopic(DDS_Topic *topic) {
    return static_cast<PRESTopic *>(topic->description.presentation_topic);
}

#define DDSTopic_log(level, method, ...) DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, level, method, __VA_ARGS__)

// The two kinds differ in one bit: 0x0A | 0x40 is 0x4A. DDSTopic_createPresentationTopic picks
// between them when its caller passes kind 0.
constexpr uint32_t DDS_TOPIC_KIND = 0x0A;
constexpr uint32_t DDS_TOPIC_KIND_VENDOR_SPECIFIC = 0x4A;

// The presentation topic's one listener slot: the topic's own listener hears the status, inside
// the re-entry guard that keeps the callback from deleting its own topic.
void DDSTopic_forwardOnInconsistentTopic(PRESTopicListener *, PRESTopic *presentationTopic,
                                         const PRESInconsistentTopicStatus *status, REDAWorker *worker) {
    // One listener record serves the topics that have a listener, so the topic concerned is found
    // through the user object of the presentation topic that reports. Without a record there is
    // nobody to tell.
    auto *topic = static_cast<DDS_Topic *>(PRESEntity_getUserObject(presentationTopic));
    if (topic == nullptr) {
        return;
    }
    // The test and the call below both use this copy, so a callback that replaces the topic's
    // listener does not alter the call in progress.
    const DDS_TopicListener listener = topic->listener;
    // The status is converted into a local of the DDS type; the pointer handed to the application
    // is good for the duration of the callback.
    const DDS_InconsistentTopicStatus copy = {status->totalCount, status->totalCountChange};
    if (!DDS_Entity_set_callback_infoI(&topic->entity, PRES_STATUS_INCONSISTENT_TOPIC, DDS_BOOLEAN_TRUE,
                                       worker)) {
        // Without the callback info the guard is not in force, so the application is not called,
        // and there is nothing to clear on this path.
        DDSTopic_log(QAVLog_LEVEL_ERROR, "DDS_TopicListener_forwardOnInconsistentTopicI", &DDS_LOG_FAILURE_s,
                     "INTERNAL ERROR: user callback not called");
        return;
    }
    // A listener may lack this function if its mask left out the inconsistent-topic bit;
    // DDS_TopicListener_check_maskI lets that pair through.
    if (listener.on_inconsistent_topic != nullptr) {
        listener.on_inconsistent_topic(listener.listener_data, topic, &copy);
    }
    // Pairs with the set above and is reached whether or not a function was called. It touches the
    // topic's entity, so the record has to outlive the callback.
    DDS_Entity_clear_callback_infoI(&topic->entity, worker);
}

// Holds nothing about a particular topic: the application's functions and data stay in the topic's
// record, where the forwarder looks them up.
PRESTopicListener DDS_TOPIC_PRESENTATION_LISTENER = {DDSTopic_forwardOnInconsistentTopic};

// Makes the presentation topic that will carry the record. NULL means that the QoS conversion or
// the creation failed; *autoenable is written only once the creation call has been made.
PRESTopic *DDSTopic_createPresentationTopic(uint32_t kind, DDS_DomainParticipant *participant,
                                            DDS_Boolean *autoenable, const char *topicName,
                                            const char *typeName, const DDS_TopicQos *qos,
                                            DDS_Boolean vendorSpecific, bool hasListener,
                                            DDS_StatusMask mask) {
    // A nonzero kind from the caller is taken as it is, even when vendorSpecific is set; the flag
    // then affects the QoS conversion alone.
    if (kind == 0) {
        kind = vendorSpecific ? DDS_TOPIC_KIND_VENDOR_SPECIFIC : DDS_TOPIC_KIND;
    }
    // Starting from the defaults gives the property defined values before the conversion writes
    // into it.
    PRESTopicProperty property = PRES_TOPIC_PROPERTY_DEFAULT;
    // The conversion only reads the QoS; the topic data view points into it while the topic is made.
    if (DDS_TopicQos_to_presentation_qos(const_cast<DDS_TopicQos *>(qos), vendorSpecific, &property) !=
        DDS_RETCODE_OK) {
        DDSTopic_log(QAVLog_LEVEL_ERROR, "DDS_Topic_create_presentation_topicI", &DDS_LOG_CREATE_FAILURE_s,
                     "PRESTopicProperty");
        return nullptr;
    }
    int32_t enables = 0;
    // The presentation layer gets the shared forwarder or NULL, not the application's listener.
    // The mask is converted because the two layers have their own status bits.
    PRESTopic *topic = PRESParticipant_createTopic(
        DDS_DomainParticipant_get_presentation_participantI(participant), nullptr, &enables, topicName,
        typeName, kind, &property, hasListener ? &DDS_TOPIC_PRESENTATION_LISTENER : nullptr,
        DDS_StatusMask_to_presentation_maskI(mask), DDS_DomainParticipant_get_workerI(participant));
    *autoenable = enables != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    return topic;
}

}  // namespace

// DDS_Topic_set_listener installs this same record, so a listener set later takes the same path as
// one given at creation.
PRESTopicListener *DDS_Topic_get_presentation_listenerI(void) {
    return &DDS_TOPIC_PRESENTATION_LISTENER;
}

// A NULL listener passes with whatever mask, which lets DDS_Topic_set_listener remove one. A
// listener without the function passes with mask 0 and fails once the inconsistent-topic bit is
// set, since there would be nothing to call for it.
DDS_Boolean DDS_TopicListener_check_maskI(const DDS_TopicListener *listener, DDS_StatusMask mask) {
    return listener != nullptr && (mask & DDS_INCONSISTENT_TOPIC_STATUS) != 0 &&
                   listener->on_inconsistent_topic == nullptr
               ? DDS_BOOLEAN_FALSE
               : DDS_BOOLEAN_TRUE;
}

// The presentation topic has to come first because the record lies in its user area; the fields
// are filled in afterwards. The new topic is not enabled here: the caller learns through
// *need_enable whether to do that.
DDS_Topic *DDS_Topic_createI(DDS_Boolean *need_enable, DDS_DomainParticipant *participant,
                             const char *topic_name, const char *type_name, const DDS_TopicQos *qos,
                             DDS_Boolean vendor_specific, const DDS_TopicListener *listener,
                             DDS_StatusMask mask, uint32_t kind,
                             DDS_DomainParticipantMonitoringListener *monitoring_listener) {
    static const char *const METHOD_NAME = "DDS_Topic_createI";
    // Written before the first check, so a caller that gets NULL back still reads a defined value.
    if (need_enable != nullptr) {
        *need_enable = DDS_BOOLEAN_FALSE;
    }
    // DDS_TopicDescription_initializeI later looks up the type plug-in by this name, so an
    // unregistered type is turned away before anything is created.
    if (!DDS_DomainParticipant_is_type_registeredI(participant, type_name)) {
        DDSTopic_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "type registered");
        return nullptr;
    }
    DDS_Boolean autoenable = DDS_BOOLEAN_FALSE;
    PRESTopic *presentationTopic =
        DDSTopic_createPresentationTopic(kind, participant, &autoenable, topic_name, type_name, qos,
                                         vendor_specific, listener != nullptr, mask);
    if (presentationTopic == nullptr) {
        DDSTopic_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "presentation topic");
        return nullptr;
    }
    // The user object is the record's own memory inside the presentation topic, so nothing is
    // allocated here.
    auto *self = static_cast<DDS_Topic *>(PRESEntity_getUserObject(presentationTopic));
    if (self == nullptr) {
        DDSTopic_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "user object");
        return nullptr;
    }
    // The wrapper's area is located from the record size and the participant's topic settings.
    // DDS_Topic_get_record_sizeI must count with the same size, or the area would not match the
    // block that was allocated.
    void *userObject = DDS_Entity_get_user_object_pointerI(self, static_cast<DDS_Long>(sizeof(*self)),
                                                           &participant->user_object_qos.topic_user_object);
    // The views point into the record itself, so a record must not be copied or moved bytewise:
    // the copy's views would still lead to the old one.
    self->as_entity = &self->entity;
    self->as_topicdescription = &self->description;
    self->self = self;
    self->monitoring_listener = monitoring_listener;
    // Taken from the QoS, not from the vendor_specific argument, and reduced to TRUE or FALSE. A
    // later QoS change is compared with this value.
    self->vendor_specific_entity =
        qos->protocol.vendor_specific_entity ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // The description and the entity get the same presentation topic and the same user object, so
    // either view leads to the same things.
    DDS_TopicDescription_initializeI(&self->description, participant, DDS_TOPIC_DESCRIPTION_KIND_TOPIC,
                                     topic_name, type_name, presentationTopic, userObject);
    // These four functions are how generic entity code reaches a topic; they get the entity
    // pointer back and find the record from it.
    DDS_DomainEntity_initializeI(&self->entity, participant, DDS_Topic_enable, DDS_Topic_get_status_changesI,
                                 DDS_Topic_is_enabledI, DDS_Topic_get_instance_handleI, presentationTopic,
                                 userObject, participant->concurrency.record_ea);
    // An empty listener stands for none, so the forwarder can test the function pointer without a
    // separate flag.
    self->listener = listener != nullptr ? *listener : DDS_TopicListener{};
    // Both conditions have to hold: with autoenable set but the participant still disabled the
    // answer is FALSE, and the topic stays disabled for now.
    if (need_enable != nullptr) {
        *need_enable = autoenable && DDS_DomainParticipant_is_enabledI(participant) ? DDS_BOOLEAN_TRUE
                                                                                    : DDS_BOOLEAN_FALSE;
    }
    return self;
}

DDS_ReturnCode_t DDS_Topic_enable(DDS_Entity *entity) {
    static const char *const METHOD_NAME = "DDS_Topic_enable";
    // Enabling twice is harmless: the second call returns OK here, before the participant is
    // looked at and without another monitoring event.
    if (DDS_Topic_is_enabledI(entity)) {
        return DDS_RETCODE_OK;
    }
    DDS_DomainParticipant *participant = entity->participant;
    // An entity cannot be enabled before its parent, so a disabled participant is a precondition
    // failure and the topic is left as it was.
    if (participant == nullptr || !DDS_DomainParticipant_is_enabledI(participant)) {
        DDSTopic_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_ENTITY_LOG_PARENT_NOT_ENABLED_s,
                     "parent participant");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, nullptr, worker)) {
        DDSTopic_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    DDS_Topic *self = DDSTopic_fromEntity(entity);
    int32_t failReason = PRES_RETCODE_OK;
    // The presentation layer states its reason in failReason, which is translated for the caller;
    // a refusal is not logged here.
    if (!PRESTopic_enable(DDSTopic_presentationTopic(self), &failReason, worker)) {
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    DDSTopic_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_ENTITY_LOG_ENABLED);
    // Reached only when this call did the enabling, so monitoring hears of it after the state has
    // changed.
    DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, topic_enable_after,
                                                 &self->entity);
    return DDS_RETCODE_OK;
}

// An illegal call gives an empty mask, which looks the same as no changes; the log entry tells
// them apart.
DDS_StatusMask DDS_Topic_get_status_changesI(DDS_Entity *entity) {
    REDAWorker *worker = DDS_DomainEntity_get_workerI(entity);
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, worker)) {
        DDSTopic_log(QAVLog_LEVEL_ERROR, "DDS_Topic_get_status_changesI", &DDS_LOG_ILLEGAL_OPERATION);
        return 0;
    }
    return DDS_StatusMask_from_presentation_maskI(
        PRESTopic_getStatusChanges(DDSTopic_presentationTopic(DDSTopic_fromEntity(entity)), worker));
}

// Counts with the full record, including the views in front of the entity. The presentation layer
// needs this size before DDS_Topic_createI can place a record.
DDS_Long DDS_Topic_get_record_sizeI(const DDS_UserObjectSettings_t *settings) {
    return DDS_UserObjectSettings_get_record_sizeI(settings, static_cast<DDS_Long>(sizeof(DDS_TopicImpl)));
}

DDS_Boolean DDS_Topic_is_enabledI(DDS_Entity *entity) {
    // The state is read from the presentation topic, not kept twice. A record without one counts
    // as disabled.
    const PRESTopic *topic = DDSTopic_presentationTopic(DDSTopic_fromEntity(entity));
    return topic != nullptr && topic->state == PRES_TOPIC_STATE_ENABLED ? DDS_BOOLEAN_TRUE
                                                                        : DDS_BOOLEAN_FALSE;
}

DDS_InstanceHandle_t *DDS_Topic_get_instance_handleI(DDS_InstanceHandle_t *handle, DDS_Entity *entity) {
    // The cast lets the conversion write straight into the caller's handle, which requires both
    // handle types to have the same layout.
    PRESPsService_guidToInstanceHandle(&DDSTopic_presentationTopic(DDSTopic_fromEntity(entity))->guid,
                                       reinterpret_cast<PRESInstanceHandle *>(handle));
    return handle;
}

DDS_ReturnCode_t DDS_Topic_destroyI(DDS_Topic *topic) {
    if (topic == nullptr) {
        return DDS_RETCODE_OK;
    }
    // Fetched before the destruction, because the record goes away together with the presentation
    // topic.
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
    // If the entity's own finalizing step declines, the record is left untouched.
    if (self == nullptr || !DDS_Entity_begin_finalizeI(&self->entity, hook, argument)) {
        return;
    }
    self->entity.participant = nullptr;  // finalized: a reused block is not taken for a record
}
