// Publishers as the participant creates, enables, destroys and finalizes them: the record in the
// user area of a presentation writer group, the entity callbacks it is built with, and the
// listener check that writers share.

#include <cstddef>

#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_string.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/qos/topic_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_group_access.h"

// Builds, enables, re-listens and tears down publishers whose state is split in two: a
// presentation writer group does the work, and a record stored in that group's user object holds
// the listener, the writer defaults and the profile names. Creation therefore makes the group
// first and then fills the record found inside it, and destruction only asks for the group to go,
// leaving the finalizer to release what the record owns. Enabled state and instance handle are
// read from the group each time and not cached. The application's callbacks stay in the record,
// while the group gets one shared presentation listener plus a converted status mask.
#define DDSPublisher_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, level, method, __VA_ARGS__)

namespace {

// The two kinds differ only in bit 0x40 (0x08 | 0x40 = 0x48); the vendor_specific_entity flag of
// the QoS picks between them.
constexpr int32_t DDS_PUBLISHER_KIND = 0x08;
constexpr int32_t DDS_PUBLISHER_KIND_VENDOR_SPECIFIC = 0x48;
constexpr int32_t DDS_PUBLISHER_PARTITION_BUFFER_LENGTH = 256;

// The cast is valid only while as_entity is the first member of the record, so the assertion stops
// the build if a field is ever placed in front of it. The entity callbacks below rely on this to
// get from the DDS_Entity they receive to the publisher.
DDS_Publisher *DDSPublisher_fromEntity(DDS_Entity *entity) {
    static_assert(offsetof(DDS_PublisherImpl, as_entity) == 0, "a publisher starts with its entity");
    return reinterpret_cast<DDS_Publisher *>(entity);
}

// Takes the address of the field so that the pointer is cleared together with the string and the
// record keeps no dangling name.
void DDSPublisher_freeName(char **name) {
    DDS_String_free(*name);
    *name = nullptr;
}

// The writer group, with the publisher QoS in its property; NULL (logged) when the QoS does not
// convert or the presentation participant refuses.

PRESGroup *DDSPublisher_createPresentationGroup(REDAExclusiveArea *area, DDS_StatusMask mask,
                                                const DDS_PublisherQos *qos, DDS_Boolean *need_enable,
                                                DDS_DomainParticipant *participant, bool hasListener) {
    static const char *const METHOD_NAME = "DDS_Publisher_create_presentation_publisher()";
    // The property only points at this stack buffer, so it is usable no longer than this call
    // lasts. The same length constant sizes the array and is announced in the property; the two
    // have to stay equal.
    char partition[DDS_PUBLISHER_PARTITION_BUFFER_LENGTH] = "";
    PRESPsWriterGroupProperty property = PRES_PS_WRITER_GROUP_PROPERTY_DEFAULT;
    property.partition = {DDS_PUBLISHER_PARTITION_BUFFER_LENGTH, 0, partition};
    // The conversion only reads the QoS; its signature is the one every direction shares.
    if (DDS_PublisherQos_to_presentation_qos(const_cast<DDS_PublisherQos *>(qos), &property,
                                             participant->service.service_id) != DDS_RETCODE_OK) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "presentation QoS");
        return nullptr;
    }
    const int32_t kind =
        qos->protocol.vendor_specific_entity ? DDS_PUBLISHER_KIND_VENDOR_SPECIFIC : DDS_PUBLISHER_KIND;
    int32_t autoenable = 0;
    PRESGroup *group = PRESParticipant_createGroup(
        DDS_DomainParticipant_get_presentation_participantI(participant), nullptr, &autoenable,
        participant->service.service_id, kind, &property,
        hasListener ? &DDS_PUBLISHER_PRESENTATION_LISTENER : nullptr,
        DDS_StatusMask_to_presentation_maskI(mask), area, DDS_DomainParticipant_get_workerI(participant));
    // A refusal is logged but does not return early: the NULL group falls through to the common
    // return, and the caller tests it before it looks at the enable flag.
    if (group == nullptr) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s,
                         "presentation publisher");
    }
    if (need_enable != nullptr) {
        *need_enable = autoenable != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    return group;
}

}  // namespace

// The base size has to match the one creation passes when it looks up the user object pointer,
// otherwise the user area would be sought at the wrong place in the record.
DDS_Long DDS_Publisher_get_record_sizeI(const DDS_UserObjectSettings_t *settings) {
    return DDS_UserObjectSettings_get_record_sizeI(settings,
                                                   static_cast<DDS_Long>(sizeof(DDS_PublisherImpl)));
}

PRESPsWriterGroup *DDS_Publisher_get_presentation_publisherI(DDS_Publisher *publisher) {
    return publisher->presentation_group;
}

// Tests that each listed status selected in the mask has a callback to deliver it. Bits without a
// row in the table are ignored, so a new callback needs a row here or its bit passes unchecked.
DDS_Boolean DDS_DataWriterListener_check_maskI(const DDS_DataWriterListener *listener, DDS_StatusMask mask) {
    // A NULL listener passes with any mask, which is what lets DDS_Publisher_set_listener remove a
    // listener. An empty mask asks for no callbacks, so missing ones do not matter.
    if (listener == nullptr || mask == 0) {
        return DDS_BOOLEAN_TRUE;
    }
    // The table is rebuilt on each call because the second column depends on the listener passed
    // in.
    const struct {
        DDS_StatusMask bit;
        bool present;
    } pairs[] = {
        {DDS_OFFERED_DEADLINE_MISSED_STATUS, listener->on_offered_deadline_missed != nullptr},
        {DDS_OFFERED_INCOMPATIBLE_QOS_STATUS, listener->on_offered_incompatible_qos != nullptr},
        {DDS_LIVELINESS_LOST_STATUS, listener->on_liveliness_lost != nullptr},
        {DDS_PUBLICATION_MATCHED_STATUS, listener->on_publication_matched != nullptr},
        {DDS_RELIABLE_WRITER_CACHE_CHANGED_STATUS, listener->on_reliable_writer_cache_changed != nullptr},
        {DDS_RELIABLE_READER_ACTIVITY_CHANGED_STATUS,
         listener->on_reliable_reader_activity_changed != nullptr},
        {0x40000000u, listener->on_destination_unreachable != nullptr},
        {0x80000000u, listener->on_sample_removed != nullptr},
        {DDS_DATA_WRITER_INSTANCE_REPLACED_STATUS, listener->on_instance_replaced != nullptr},
    };
    // With a mask of offered deadline missed plus liveliness lost and only
    // on_offered_deadline_missed set, the first row passes and the liveliness row returns false. A
    // callback that is set without its bit in the mask is accepted.
    for (const auto &pair : pairs) {
        if ((mask & pair.bit) != 0 && !pair.present) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Publisher listeners follow exactly the writer rules, so a row added to the table above takes
// effect for both.
DDS_Boolean DDS_PublisherListener_check_maskI(const DDS_PublisherListener *listener, DDS_StatusMask mask) {
    return DDS_DataWriterListener_check_maskI(listener, mask);
}

// Hands out the same object that creation and DDS_Publisher_set_listener install, so groups are
// told apart by their record and not by their listener.
const PRESPsWriterGroupListener *DDS_Publisher_get_writer_group_listenerI(void) {
    return &DDS_PUBLISHER_PRESENTATION_LISTENER;
}

// ---- participant and listener ----

DDS_DomainParticipant *DDS_Publisher_get_participant(DDS_Publisher *self) {
    if (self == nullptr) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, "DDS_Publisher_get_participant", &DDS_LOG_BAD_PARAMETER_s,
                         "self");
        return nullptr;
    }
    return self->as_entity.participant;
}

DDS_Entity *DDS_Publisher_as_entity(DDS_Publisher *self) {
    // NULL maps to NULL without a log entry, unlike the getter above, so the result can be passed
    // on without a prior check.
    return self != nullptr ? &self->as_entity : nullptr;
}

// Copies the whole listener structure out. A publisher without a listener yields an empty
// structure and still returns OK, because creation and set_listener store a value-initialized one
// in that case.
DDS_ReturnCode_t DDS_Publisher_get_listenerX(DDS_Publisher *self, DDS_PublisherListener *listener) {
    if (self == nullptr || listener == nullptr) {
        // When both arguments are NULL, only self is named in the log.
        DDSPublisher_log(QAVLog_LEVEL_ERROR, "DDS_Publisher_get_listenerX", &DDS_LOG_BAD_PARAMETER_s,
                         self == nullptr ? "self" : "listener");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *listener = self->listener;
    return DDS_RETCODE_OK;
}

// Replaces the listener in two places, the presentation group and the record, under the entity
// lock. Argument and legality checks come before the lock, so their early returns have nothing to
// undo.
DDS_ReturnCode_t DDS_Publisher_set_listener(DDS_Publisher *self, const DDS_PublisherListener *listener,
                                            DDS_StatusMask mask) {
    static const char *const METHOD_NAME = "DDS_Publisher_set_listener";
    if (self == nullptr) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const uint32_t presentationMask = DDS_StatusMask_to_presentation_maskI(mask);
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(self->as_entity.participant);
    DDS_EntityActivityGuard activity(&self->as_entity, worker, &DDS_ACTIVITY_SET_LISTENER);
    if (!DDS_PublisherListener_check_maskI(listener, mask)) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "listener");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!DDS_DomainParticipant_is_operation_legalI(self->as_entity.participant,
                                                   self->as_entity.exclusive_area, DDS_BOOLEAN_FALSE, nullptr,
                                                   worker)) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    if (DDS_Entity_lockI(&self->as_entity) != DDS_RETCODE_OK) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_LOCK_ENTITY_FAILURE);
        return DDS_RETCODE_ERROR;
    }
    // From here on the function has a single exit: errors are kept in result instead of returned,
    // because a return at this point would leave the entity locked.
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    int32_t failReason = PRES_RETCODE_OK;
    PRESGroup *group = &self->presentation_group->head;
    // A NULL listener also detaches the shared presentation listener; otherwise that listener is
    // installed and the mask decides which statuses reach it.
    if (PRESPsService_setGroupListener(group->service, &failReason, group,
                                       listener != nullptr ? &DDS_PUBLISHER_PRESENTATION_LISTENER : nullptr,
                                       presentationMask, worker)) {
        // The record changes only after the group has accepted the new setting, so on failure the
        // previous callbacks stay in place and both sides still agree.
        self->listener = listener != nullptr ? *listener : DDS_PublisherListener{};
    } else {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "listener");
        result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    // A failed unlock is logged but leaves the result alone, since by then the listener has
    // already been set or refused.
    if (DDS_Entity_unlockI(&self->as_entity) != DDS_RETCODE_OK) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_UNLOCK_ENTITY_FAILURE);
    }
    return result;
}

// ---- entity callbacks ----

DDS_ReturnCode_t DDS_Publisher_enable(DDS_Entity *entity) {
    static const char *const METHOD_NAME = "DDS_Publisher_enable";
    DDS_Publisher *self = DDSPublisher_fromEntity(entity);
    // Enabling an enabled publisher succeeds at once and does not call the monitoring listener a
    // second time.
    if (DDS_Publisher_is_enabledI(entity)) {
        return DDS_RETCODE_OK;
    }
    DDS_DomainParticipant *participant = entity->participant;
    // The parent has to be enabled first. Creation honours the same rule by not requesting an
    // enable while the participant is still disabled.
    if (participant == nullptr || !DDS_DomainParticipant_is_enabledI(participant)) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_ENTITY_LOG_PARENT_NOT_ENABLED_s,
                         "parent participant");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, nullptr, worker)) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    int32_t failReason = PRES_RETCODE_OK;
    // Enabling the group is the whole state change: the record has no flag of its own, and
    // DDS_Publisher_is_enabledI asks the group.
    if (!PRESPsService_enableGroup(self->presentation_group->head.service, &failReason,
                                   &self->presentation_group->head, worker)) {
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    DDSPublisher_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_ENTITY_LOG_ENABLED);
    // Reached only by the call that really enabled the group, so the monitoring listener sees a
    // publisher that already reports itself enabled.
    DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, publisher_enable_after, self);
    return DDS_RETCODE_OK;
}

DDS_StatusMask DDS_Publisher_get_status_changesI(DDS_Entity *entity) {
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr,
                                                   DDS_DomainEntity_get_workerI(entity))) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, "DDS_Publisher_get_status_changesI", &DDS_LOG_ILLEGAL_OPERATION);
    }
    // The publisher reports no status changes of its own; the result is 0 whether or not the
    // operation was legal, and the check above only adds a log entry.
    return 0;
}

DDS_Boolean DDS_Publisher_is_enabledI(DDS_Entity *entity) {
    const PRESPsWriterGroup *group = DDSPublisher_fromEntity(entity)->presentation_group;
    // A record whose group is not set counts as disabled; the test order keeps a NULL group away
    // from PRESEntity_isEnabled.
    return group != nullptr && PRESEntity_isEnabled(group) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_InstanceHandle_t *DDS_Publisher_get_instance_handleI(DDS_InstanceHandle_t *handle, DDS_Entity *entity) {
    // The handle is derived from the group's GUID and written into the caller's storage, whose
    // pointer is returned. The group must already be set.
    PRESPsService_guidToInstanceHandle(&DDSPublisher_fromEntity(entity)->presentation_group->head.guid,
                                       reinterpret_cast<PRESInstanceHandle *>(handle));
    return handle;
}

// ---- creation, destruction, finalization ----

DDS_Publisher *DDS_Publisher_createI(DDS_Boolean *need_enable, DDS_DomainParticipant *participant,
                                     const DDS_PublisherQos *qos, const DDS_PublisherListener *listener,
                                     DDS_StatusMask mask,
                                     DDS_DomainParticipantMonitoringListener *monitoring_listener) {
    static const char *const METHOD_NAME = "DDS_Publisher_createI()";
    // Cleared up front so that every failure return below leaves the caller with no enable to
    // perform.
    if (need_enable != nullptr) {
        *need_enable = DDS_BOOLEAN_FALSE;
    }
    // The area is obtained before the group because the group is created with it; the finalizer
    // gives it back once the record owns it.
    REDAExclusiveArea *area = DDS_DomainParticipant_get_publisher_exclusive_areaI(
        participant, qos->exclusive_area.use_shared_exclusive_area, qos->exclusive_area.level);
    if (area == nullptr) {
        return nullptr;
    }
    DDS_Boolean autoenable = DDS_BOOLEAN_FALSE;
    // Without a listener the mask is forced to 0, so a caller passing NULL with a non-empty mask
    // gets a group that is asked to report nothing.
    PRESGroup *group = DDSPublisher_createPresentationGroup(area, listener != nullptr ? mask : 0, qos,
                                                            &autoenable, participant, listener != nullptr);
    if (group == nullptr) {
        // Nothing holds the area yet: give it back here, the finalizer never runs.
        DDS_DomainParticipant_release_exclusive_areaI(participant, area);
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "PRESPsWriterGroup");
        return nullptr;
    }
    // The record is not allocated here: it is the user object inside the group, and so it lives
    // exactly as long as the group's storage.
    auto *self = static_cast<DDS_Publisher *>(PRESEntity_getUserObject(group));
    if (self == nullptr) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "userdata");
        return nullptr;
    }
    void *userObject = DDS_Entity_get_user_object_pointerI(
        self, static_cast<DDS_Long>(sizeof(*self)), &participant->user_object_qos.publisher_user_object);
    // Binds the four entity callbacks and stores the participant, group and area in the entity
    // part. The other functions reach the participant and the area through it.
    DDS_DomainEntity_initializeI(&self->as_entity, participant, DDS_Publisher_enable,
                                 DDS_Publisher_get_status_changesI, DDS_Publisher_is_enabledI,
                                 DDS_Publisher_get_instance_handleI, group, userObject, area);
    self->presentation_group = reinterpret_cast<PRESPsWriterGroup *>(group);
    DDS_DataWriterQos_initialize(&self->default_datawriter_qos);
    // The defaults are initialized first so that this call writes into a valid structure. A
    // failure costs only a warning and the publisher is still created.
    if (DDS_DomainParticipant_get_default_datawriter_qos(participant, &self->default_datawriter_qos) !=
        DDS_RETCODE_OK) {
        DDSPublisher_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_GET_s, "default writer qos");
    }
    // These five names are freed by the finalizer, so each needs a definite value even if nothing
    // sets it later. The profile lookup below may fill two of them, which then belong to this
    // record.
    self->default_library = nullptr;
    self->default_profile = nullptr;
    self->default_profile_library = nullptr;
    self->default_datawriter_qos_profile = nullptr;
    self->default_datawriter_qos_library = nullptr;
    self->default_datawriter_qos_from_profile = DDS_BOOLEAN_FALSE;
    // A participant whose writer default is bound to a profile hands the binding on.
    if (DDS_DomainParticipant_get_default_datawriter_qos_profile_infoI(
            participant, &self->default_datawriter_qos_from_profile, &self->default_datawriter_qos_library,
            &self->default_datawriter_qos_profile) != DDS_RETCODE_OK) {
        DDSPublisher_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_GET_s, "default writer qos profile");
    }
    // This is the QoS policy, kept as a setting; the area object itself is in
    // as_entity.exclusive_area.
    self->exclusive_area = qos->exclusive_area;
    self->disable_asynchronous_write =
        qos->asynchronous_publisher.disable_asynchronous_write ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    self->vendor_specific_entity =
        qos->protocol.vendor_specific_entity ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    self->listener = listener != nullptr ? *listener : DDS_PublisherListener{};
    self->monitoring_listener = monitoring_listener;
    // Creation never enables by itself, it only tells the caller whether to. Autoenable under a
    // disabled participant gives false, because DDS_Publisher_enable would answer
    // PRECONDITION_NOT_MET.
    if (need_enable != nullptr) {
        *need_enable = autoenable && DDS_DomainParticipant_is_enabledI(participant) ? DDS_BOOLEAN_TRUE
                                                                                    : DDS_BOOLEAN_FALSE;
    }
    return self;
}

// Releases none of the record's own resources; that is left to DDS_Publisher_finalizeI. Destroying
// NULL succeeds. After success the pointer must not be used, since the record belongs to the group
// just destroyed.
DDS_ReturnCode_t DDS_Publisher_destroyI(DDS_Publisher *publisher) {
    if (publisher == nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_DomainParticipant *participant = publisher->as_entity.participant;
    int32_t failReason = 0;
    if (!PRESParticipant_destroyGroup(DDS_DomainParticipant_get_presentation_participantI(participant),
                                      &failReason, &publisher->presentation_group->head,
                                      DDS_DomainParticipant_get_workerI(participant))) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, "DDS_Publisher_destroyI()", &DDS_LOG_DELETE_FAILURE_s,
                         "PRESGroup");
        // The group's refusal is passed on as a DDS return code, and the record is left untouched.
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

void DDS_Publisher_finalizeI(void *hook, void *publisher, REDAWorker *argument) {
    auto *self = static_cast<DDS_Publisher *>(publisher);
    // The entity layer decides whether finalization may go ahead; if it declines, nothing below is
    // released.
    if (self == nullptr || !DDS_Entity_begin_finalizeI(&self->as_entity, hook, argument)) {
        return;
    }
    // Undoes what creation set up in the record: the default writer QoS and the five name fields.
    // A new owned field has to be added in both places.
    DDS_DataWriterQos_finalize(&self->default_datawriter_qos);
    DDSPublisher_freeName(&self->default_library);
    DDSPublisher_freeName(&self->default_profile);
    DDSPublisher_freeName(&self->default_profile_library);
    DDSPublisher_freeName(&self->default_datawriter_qos_profile);
    DDSPublisher_freeName(&self->default_datawriter_qos_library);
    // With the finalizer's worker: it may run on the database cleanup thread.
    DDS_DomainParticipant_release_exclusive_areaI(self->as_entity.participant, self->as_entity.exclusive_area,
                                                  argument);
    // Cleared only after the release above, which needs both the area and the participant.
    self->as_entity.exclusive_area = nullptr;
    self->as_entity.participant = nullptr;  // finalized: a reused block is not taken for a record
}
