// Subscribers as the participant creates, enables and deletes them, and the deletion of their
// data readers: the record in the user area of a reader group, the permission check, the
// factory's hooks around it, the destruction of the presentation group and the record finalizer.

#include <cstddef>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_string.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/qos/topic_qos_presentation.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_group_access.h"

// Builds a subscriber's record in the user area of a presentation reader group, then enables and
// queries it, deletes its readers, destroys it and finalizes it. Creation takes an exclusive area,
// creates the group over it and fills the record that comes with the group; enabling, status,
// handle and destruction then go through the record's presentation_group pointer. Deleting a
// reader starts by proving that its address is a live reader's, and only then come the hooks, the
// monitor, the permission check and the deletion. Destruction asks the presentation layer to drop
// the group, while the finalizer gives back what the record owns, including the area taken at
// creation.
const QAVLogMessageTemplate DDS_SUBSCRIBER_LOG_DELETED_READER_s = {0x020F4100, "deleted reader: topic=%s\n"};

// Messages go out under the data reader submodule's mask, so that submodule's log setting governs
// subscriber messages as well.
#define DDSSubscriber_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, level, method, __VA_ARGS__)

namespace {

// Turns the entity pointer that the entity callbacks receive back into the subscriber. The cast
// adjusts nothing, so it is right only while as_entity sits at offset 0; the assertion stops the
// build if a field is ever put before it.
DDS_Subscriber *DDSSubscriber_fromEntity(DDS_Entity *entity) {
    static_assert(offsetof(DDS_SubscriberImpl, as_entity) == 0, "a subscriber starts with its entity");
    return reinterpret_cast<DDS_Subscriber *>(entity);
}

// Finds the hooks through the factory of the subscriber's participant and falls back to the
// factory instance when the entity has none. The record is taken as present; single hooks in it
// may be null, so callers test each one before calling it.
const DDS_EntityHookRecord *DDSSubscriber_hooks(DDS_Subscriber *subscriber) {
    DDS_DomainParticipantFactory *factory = DDS_Entity_get_participant_factoryI(&subscriber->as_entity);
    return DDS_DomainParticipantFactory_get_participant_listener(
        factory != nullptr ? factory : DDS_DomainParticipantFactory_get_instance());
}

// Takes the address of the field, not its value, so that the record is not left holding a pointer
// to freed memory.
void DDSSubscriber_freeName(char **name) {
    DDS_String_free(*name);
    *name = nullptr;
}

// The two kinds differ in one bit: 0x09 | 0x40 = 0x49.
constexpr int32_t DDS_SUBSCRIBER_KIND = 0x09;
constexpr int32_t DDS_SUBSCRIBER_KIND_VENDOR_SPECIFIC = 0x49;
// Gives both the size of the buffer and the length announced with it in property.partition, so the
// two cannot drift apart.
constexpr int32_t DDS_SUBSCRIBER_PARTITION_BUFFER_LENGTH = 256;

// Converts the subscriber QoS to a group property and creates the group from it. Null means that
// one of the two failed, which has been logged. *autoenable is written only once the creation has
// been tried, so the caller presets it for the case of a failed conversion.
PRESGroup *DDSSubscriber_createPresentationGroup(REDAExclusiveArea *area, DDS_StatusMask mask,
                                                 const DDS_SubscriberQos *qos, DDS_Boolean vendorSpecific,
                                                 int32_t kind, DDS_Boolean *autoenable,
                                                 DDS_DomainParticipant *participant, bool hasListener) {
    static const char *const METHOD_NAME = "DDS_Subscriber_create_presentation_subscriberI";
    // Zero leaves the choice to the QoS: 0x49 with protocol.vendor_specific_entity set, 0x09
    // otherwise. A nonzero kind is used as given, and the QoS flag then has no say in it.
    if (kind == 0) {
        kind =
            qos->protocol.vendor_specific_entity ? DDS_SUBSCRIBER_KIND_VENDOR_SPECIFIC : DDS_SUBSCRIBER_KIND;
    }
    // The property points to this buffer instead of holding the names, so neither may be used
    // after the return. The empty initial string keeps the buffer terminated even if the
    // conversion writes nothing.
    char partition[DDS_SUBSCRIBER_PARTITION_BUFFER_LENGTH] = "";
    PRESPsReaderGroupProperty property = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
    property.partition = {DDS_SUBSCRIBER_PARTITION_BUFFER_LENGTH, 0, partition};
    // The conversion only reads the QoS.
    if (DDS_SubscriberQos_to_presentation_qos(const_cast<DDS_SubscriberQos *>(qos), vendorSpecific, &property,
                                              participant->service.service_id) != DDS_RETCODE_OK) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s,
                          "PRESPsReaderGroupProperty");
        return nullptr;
    }
    // Filled by the creation and turned into a DDS_Boolean below, with nonzero taken as true.
    int32_t enables = 0;
    // The presentation listener is installed only if the caller has a listener, while the mask is
    // passed on either way. The group gets the same exclusive area that the record keeps for its
    // legality checks.
    PRESGroup *group = PRESParticipant_createGroup(
        DDS_DomainParticipant_get_presentation_participantI(participant), nullptr, &enables,
        participant->service.service_id, kind, &property,
        hasListener ? &DDS_SUBSCRIBER_PRESENTATION_LISTENER : nullptr,
        DDS_StatusMask_to_presentation_maskI(mask), area, DDS_DomainParticipant_get_workerI(participant));
    if (group == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "PRESGroup");
    }
    *autoenable = enables != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    return group;
}

}  // namespace

// Pairs each status bit with whether its callback is set and fails at the first requested bit
// without one. Bits outside the table are not looked at: a mask of DDS_DATA_ON_READERS_STATUS
// alone passes here, and the subscriber's variant tests that bit itself.
DDS_Boolean DDS_DataReaderListener_check_maskI(const DDS_DataReaderListener *listener, DDS_StatusMask mask) {
    if (listener == nullptr || mask == 0) {
        return DDS_BOOLEAN_TRUE;
    }
    // A further reader status would need its own row; without it, a mask naming that status passes
    // even when its callback is null.
    const struct {
        DDS_StatusMask bit;
        bool present;
    } pairs[] = {
        {DDS_REQUESTED_DEADLINE_MISSED_STATUS, listener->on_requested_deadline_missed != nullptr},
        {DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS, listener->on_requested_incompatible_qos != nullptr},
        {DDS_SAMPLE_REJECTED_STATUS, listener->on_sample_rejected != nullptr},
        {DDS_LIVELINESS_CHANGED_STATUS, listener->on_liveliness_changed != nullptr},
        {DDS_DATA_AVAILABLE_STATUS, listener->on_data_available != nullptr},
        {DDS_SUBSCRIPTION_MATCHED_STATUS, listener->on_subscription_matched != nullptr},
        {DDS_SAMPLE_LOST_STATUS, listener->on_sample_lost != nullptr},
    };
    for (const auto &pair : pairs) {
        if ((mask & pair.bit) != 0 && !pair.present) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Tests the status that data readers do not have and leaves the rest to their own check, through
// the listener embedded in this one. For example, a mask of data-on-readers and data-available
// with only on_data_on_readers set passes the first test and fails in the second.
DDS_Boolean DDS_SubscriberListener_check_maskI(const DDS_SubscriberListener *listener, DDS_StatusMask mask) {
    if (listener == nullptr || mask == 0) {
        return DDS_BOOLEAN_TRUE;
    }
    if ((mask & DDS_DATA_ON_READERS_STATUS) != 0 && listener->on_data_on_readers == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_DataReaderListener_check_maskI(&listener->as_datareaderlistener, mask);
}

// Works in a fixed order, because each step needs the one before: the group is created over the
// area, and the record is the group's user object, so no field can be written until the group
// exists. Null is returned on failure.
DDS_Subscriber *DDS_Subscriber_createI(DDS_Boolean *need_enable, DDS_DomainParticipant *participant,
                                       const DDS_SubscriberQos *qos, DDS_Boolean vendor_specific,
                                       const DDS_SubscriberListener *listener, DDS_StatusMask mask,
                                       int32_t kind,
                                       DDS_DomainParticipantMonitoringListener *monitoring_listener) {
    static const char *const METHOD_NAME = "DDS_Subscriber_createI";
    // Cleared before anything can fail, so that a failure return leaves it false.
    if (need_enable != nullptr) {
        *need_enable = DDS_BOOLEAN_FALSE;
    }
    // The QoS decides whether the area is shared and at which level. Both values are copied into
    // the record below, and DDS_Subscriber_set_qos later refuses to change them.
    REDAExclusiveArea *area = DDS_DomainParticipant_get_subscriber_exclusive_areaI(
        participant, qos->exclusive_area.use_shared_exclusive_area, qos->exclusive_area.level);
    if (area == nullptr) {
        return nullptr;
    }
    DDS_Boolean autoenable = DDS_BOOLEAN_FALSE;
    PRESGroup *group = DDSSubscriber_createPresentationGroup(area, mask, qos, vendor_specific, kind,
                                                             &autoenable, participant, listener != nullptr);
    if (group == nullptr) {
        // Nothing holds the area yet: give it back here, the finalizer never runs.
        DDS_DomainParticipant_release_exclusive_areaI(participant, area);
        return nullptr;
    }
    // The record came into being with the group and is looked up, not allocated, so its lifetime
    // is the group's.
    auto *self = static_cast<DDS_Subscriber *>(PRESEntity_getUserObject(group));
    if (self == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "userdata");
        return nullptr;
    }
    // The user object lies in the same block, behind the record, so its place is reckoned from the
    // size of the record.
    void *userObject = DDS_Entity_get_user_object_pointerI(
        self, static_cast<DDS_Long>(sizeof(*self)), &participant->user_object_qos.subscriber_user_object);
    // Sets up the entity base with the functions through which generic entity code reaches this
    // subscriber, and stores the participant and the area that the legality checks and the
    // finalizer read from it.
    DDS_DomainEntity_initializeI(&self->as_entity, participant, DDS_Subscriber_enable,
                                 DDS_Subscriber_get_status_changesI, DDS_Subscriber_is_enabledI,
                                 DDS_Subscriber_get_instance_handleI, group, userObject, area);
    // The group is kept under its reader group type; calls that want the plain group are given
    // &presentation_group->head.
    self->presentation_group = reinterpret_cast<PRESPsReaderGroup *>(group);
    // The QoS has to be a valid object before the getter copies into it. A failed read is only a
    // warning and does not stop the creation.
    DDS_DataReaderQos_initialize(&self->default_datareader_qos);
    if (DDS_DomainParticipant_get_default_datareader_qos(participant, &self->default_datareader_qos) !=
        DDS_RETCODE_OK) {
        DDSSubscriber_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_GET_s, "default reader qos");
    }
    // The finalizer frees all five strings without asking whether they were ever set, so each must
    // start as null.
    self->default_profile = nullptr;
    self->default_profile_library = nullptr;
    self->default_library = nullptr;
    self->default_datareader_qos_library = nullptr;
    self->default_datareader_qos_profile = nullptr;
    self->default_datareader_qos_from_profile = DDS_BOOLEAN_FALSE;
    // Kept as the reference for later: QoS reads answer from it and QoS changes are compared with
    // it.
    self->exclusive_area = qos->exclusive_area;
    // Comes from the QoS, not from the vendor_specific parameter, which is used for the property
    // conversion alone.
    self->vendor_specific_entity =
        qos->protocol.vendor_specific_entity ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // The structure is copied, so the caller's may go once this returns. Without a listener the
    // stored callbacks are null, not left over from earlier use of the block.
    self->listener = listener != nullptr ? *listener : DDS_SubscriberListener{};
    self->monitoring_listener = monitoring_listener;
    // Both conditions count: the group's creation asked for it, and the participant is itself
    // enabled. With a disabled participant DDS_Subscriber_enable would refuse, so the caller is
    // not told to try.
    if (need_enable != nullptr) {
        *need_enable = autoenable && DDS_DomainParticipant_is_enabledI(participant) ? DDS_BOOLEAN_TRUE
                                                                                    : DDS_BOOLEAN_FALSE;
    }
    return self;
}

// May be repeated, since an enabled subscriber is a success at once and the monitor is not told
// again. Otherwise the parent's state and the calling thread are checked before the service is
// asked to enable the group.
DDS_ReturnCode_t DDS_Subscriber_enable(DDS_Entity *entity) {
    static const char *const METHOD_NAME = "DDS_Subscriber_enable";
    if (DDS_Subscriber_is_enabledI(entity)) {
        return DDS_RETCODE_OK;
    }
    DDS_DomainParticipant *participant = entity->participant;
    // A subscriber cannot be enabled ahead of its participant; the caller may try again once the
    // participant is enabled.
    if (participant == nullptr || !DDS_DomainParticipant_is_enabledI(participant)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_ENTITY_LOG_PARENT_NOT_ENABLED_s,
                          "parent participant");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    // Null for the area and true for the flag ask about the participant as a whole.
    // DDS_Subscriber_get_status_changesI asks about the subscriber's own area instead.
    if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, nullptr, worker)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    DDS_Subscriber *self = DDSSubscriber_fromEntity(entity);
    int32_t failReason = PRES_RETCODE_OK;
    // The service is reached through the group's head. Its failure reason is not logged here and
    // reaches the caller as the mapped return code.
    if (!PRESPsService_enableGroup(self->presentation_group->head.service, &failReason,
                                   &self->presentation_group->head, worker)) {
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    DDSSubscriber_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_ENTITY_LOG_ENABLED);
    DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, subscriber_enable_after, self);
    return DDS_RETCODE_OK;
}

// Reads the flags without clearing them and maps them from presentation bits to DDS bits. A caller
// that gets 0 cannot tell a refusal from no change; only the log shows the difference.
DDS_StatusMask DDS_Subscriber_get_status_changesI(DDS_Entity *entity) {
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr,
                                                   DDS_DomainEntity_get_workerI(entity))) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, "DDS_Subscriber_get_status_changesI",
                          &DDS_LOG_ILLEGAL_OPERATION);
        return 0;
    }
    return DDS_StatusMask_from_presentation_maskI(static_cast<uint32_t>(
        DDSSubscriber_fromEntity(entity)->presentation_group->statusCondition.changedStatuses));
}

void DDS_Subscriber_unset_monitoring_listenerI(DDS_Subscriber *subscriber) {
    subscriber->monitoring_listener = nullptr;
}

// Must start from the same record size with which DDS_Subscriber_createI places the user object;
// if the two differed, the object would overlap the record or run past the block.
DDS_Long DDS_Subscriber_get_record_sizeI(const DDS_UserObjectSettings_t *settings) {
    return DDS_UserObjectSettings_get_record_sizeI(settings,
                                                   static_cast<DDS_Long>(sizeof(DDS_SubscriberImpl)));
}

PRESPsReaderGroup *DDS_Subscriber_get_presentation_subscriberI(DDS_Subscriber *subscriber) {
    return subscriber->presentation_group;
}

// A record without a group counts as disabled, so the question may be asked before a group is
// attached.
DDS_Boolean DDS_Subscriber_is_enabledI(DDS_Entity *entity) {
    const PRESPsReaderGroup *group = DDSSubscriber_fromEntity(entity)->presentation_group;
    return group != nullptr && PRESEntity_isEnabled(group) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Fills the caller's handle and returns that same pointer, so the call can stand inside an
// expression. The cast relies on the DDS and presentation handles sharing one layout.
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
    // Asked before the legality check, so a reader of another subscriber gives
    // DDS_RETCODE_PRECONDITION_NOT_MET even on a thread that may not delete at all.
    if (DDS_DataReader_get_subscriberI(reader) != subscriber) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_Entity *entity = &subscriber->as_entity;
    // The reader goes along as the object of the operation, so the participant can judge this very
    // deletion and not just deletions in general.
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, nullptr, DDS_BOOLEAN_TRUE, reader,
                                                   DDS_DomainEntity_get_workerI(entity))) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

namespace {

// Whether the reader is one of the subscriber's now, found by its address alone.
bool DDSSubscriber_holdsReader(DDS_Subscriber *subscriber, const DDS_DataReader *reader) {
    // A listing that fails leaves held false, so the reader counts as unknown and is refused
    // instead of being trusted without proof.
    DDS_DataReaderSeq readers = DDS_SEQUENCE_INITIALIZER;
    bool held = false;
    if (DDS_Subscriber_get_all_datareaders(subscriber, &readers) == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < DDS_DataReaderSeq_get_length(&readers) && !held; ++i) {
            held = DDS_DataReaderSeq_get(&readers, i) == reader;
        }
    }
    // Needed after a failed listing too, since the sequence may have been grown before the
    // failure.
    DDS_DataReaderSeq_finalize(&readers);
    return held;
}

// Whether the address is a reader of the subscriber's participant: of the subscriber itself, of
// another of its subscribers or of its built-in subscriber. A reader deleted already is none of
// them, and its record may be gone or hold another entity: nothing of it may be read.
bool DDSSubscriber_isLiveReader(DDS_Subscriber *self, const DDS_DataReader *reader) {
    // The usual case comes first: a reader handed to its own subscriber is found without listing
    // the others.
    if (DDSSubscriber_holdsReader(self, reader)) {
        return true;
    }
    DDS_DomainParticipant *participant = self->as_entity.participant;
    DDS_Subscriber *builtin =
        DDS_DomainParticipant_get_builtin_subscriberI(participant, nullptr, nullptr, DDS_BOOLEAN_FALSE);
    if (builtin != nullptr && builtin != self && DDSSubscriber_holdsReader(builtin, reader)) {
        return true;
    }
    DDS_SubscriberSeq subscribers = DDS_SEQUENCE_INITIALIZER;
    bool held = false;
    if (DDS_DomainParticipant_get_subscribers(participant, &subscribers) == DDS_RETCODE_OK) {
        // A reader of another subscriber is live as well. It gets past this test and is refused
        // later by the permission check, after the hook and the monitor have heard of the attempt.
        // self and builtin are skipped because they have been searched already.
        for (DDS_Long i = 0; i < DDS_SubscriberSeq_get_length(&subscribers) && !held; ++i) {
            DDS_Subscriber *other = DDS_SubscriberSeq_get(&subscribers, i);
            held = other != self && other != builtin && DDSSubscriber_holdsReader(other, reader);
        }
    }
    // Gives back the list only; the subscribers in it remain the participant's.
    DDS_SubscriberSeq_finalize(&subscribers);
    return held;
}

}  // namespace

// The test for a live reader must stay ahead of everything that touches the reader: the activity
// guard reads its topic description, and the hook and the monitor are handed the reader itself.
DDS_ReturnCode_t DDS_Subscriber_delete_datareader(DDS_Subscriber *self, DDS_DataReader *a_datareader) {
    static const char *const METHOD_NAME = "DDS_Subscriber_delete_datareader";
    if (self == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Deleting null is a success, but only on a valid subscriber, because self is tested first.
    if (a_datareader == nullptr) {
        return DDS_RETCODE_OK;
    }
    if (!DDSSubscriber_isLiveReader(self, a_datareader)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s,
                          "reader: not a reader of this participant (deleted already?)");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_EntityActivityGuard labels(&self->as_entity, DDS_DomainEntity_get_workerI(&self->as_entity),
                                   &DDS_ACTIVITY_DELETE_s, 0, "Reader", a_datareader->topic_description);
    const DDS_EntityHookRecord *hooks = DDSSubscriber_hooks(self);
    // Carries what the before hook returns to the after hook, so the two can share state for this
    // one deletion.
    void *beforeValue = nullptr;
    if (hooks->before_delete_datareader != nullptr) {
        beforeValue = hooks->before_delete_datareader(self, a_datareader, hooks->hook_data);
    }
    // Before the permission check: the monitor hears of the attempt even when it is refused.
    DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, datareader_delete_before,
                                                 a_datareader);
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
    // Runs with the result whether the deletion worked or not. After a success the reader passed
    // here is only an address: a hook may compare it but must not read through it.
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
    // Read into a local while the record surely exists. After a successful destruction the record
    // is gone with its group, so nothing below may touch subscriber.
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

// Frees the record's owned parts first and gives back the area after them. The release reads the
// participant and the area from the record, so these two fields may be cleared only once it has
// returned.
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
