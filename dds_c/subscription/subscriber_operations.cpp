// The subscriber's own operations beside creating readers: listing its readers, deleting them
// all, notifying them, access scopes, its listener and its default data reader QoS.

#include "dds_c/dds_qos_profiles.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_monitoring.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/qos/topic_qos_presentation.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/data_reader_internal.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_group_access.h"
#include "pres/service/ps_local_endpoint.h"

// Lists a subscriber's readers, deletes them all, notifies them, brackets access to them, and
// reads and changes the listener, the QoS and the default QoS for readers. Operations on the
// presentation group check their caller first, then pass the group and the calling thread's worker
// down and turn a failure into a DDS return code. Walking the readers takes a begin, repeated
// nexts and an end, and the full listing is built on these three. The listener, the exclusive
// area, the vendor flag and the reader default live in the record, while the rest of the QoS is
// read from and written to the group.
#define DDSSubscriber_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, level, method, __VA_ARGS__)

const QAVLogMessageTemplate DDS_ACTIVITY_GET_ALL_READERS = {0x020F1803, "GET ALL READERS"};
const QAVLogMessageTemplate DDS_ACTIVITY_NOTIFY_READERS = {0x020F1805, "NOTIFY READERS"};
const QAVLogMessageTemplate DDS_SUBSCRIBER_LOG_s = {0x020F0032, "%s\n"};
const QAVLogMessageTemplate DDS_SUBSCRIBER_LOG_IMMUTABLE_s = {
    0x020F0001, "ERROR: Trying to change immutable policy %s\n"};

namespace {

// Asks the participant whether the calling thread may act now, on one of two levels. Deleting all
// readers and changing the QoS ask for the participant as a whole, with no area; listing, reading
// the QoS, access and the listener ask for the subscriber's own area. A refusal is logged here, so
// callers just return their code.
bool DDSSubscriber_legal(DDS_Subscriber *self, bool participantLevel, const char *methodName) {
    DDS_Entity *entity = &self->as_entity;
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant,
                                                   participantLevel ? nullptr : entity->exclusive_area,
                                                   participantLevel ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
                                                   nullptr, DDS_DomainEntity_get_workerI(entity))) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_ILLEGAL_OPERATION);
        return false;
    }
    return true;
}

// True means stop: self is null, and that has been logged under the caller's method name.
bool DDSSubscriber_badSelf(DDS_Subscriber *self, const char *methodName) {
    if (self == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, "self");
        return true;
    }
    return false;
}

// The masks of the group's reader iteration: 0xffff is every state, others keep their valid bits.
int32_t DDSSubscriber_stateMask(DDS_UnsignedLong mask, DDS_UnsignedLong valid) {
    // With valid 0x3, a mask of 0xffff becomes -1, which has all 32 bits set, 0x7 becomes 0x3, and
    // 0 stays 0. The test for 0xffff must come first, or the masking would cut it down to 0x3.
    return mask == 0xffffu ? -1 : static_cast<int32_t>(mask & valid);
}

}  // namespace

// Null in gives null out without a log line, unlike DDS_Subscriber_get_participant, which logs a
// null self.
DDS_Entity *DDS_Subscriber_as_entity(DDS_Subscriber *self) {
    return self != nullptr ? &self->as_entity : nullptr;
}

DDS_DomainParticipant *DDS_Subscriber_get_participant(DDS_Subscriber *self) {
    return DDSSubscriber_badSelf(self, "DDS_Subscriber_get_participant") ? nullptr
                                                                         : self->as_entity.participant;
}

// ---- iterating over the readers ----

DDS_ReturnCode_t DDS_Subscriber_begin_get_datareadersI(DDS_Subscriber *self, REDACursor **iterator,
                                                       DDS_Long *count) {
    // Opens the walk. After a success the caller must call DDS_Subscriber_end_get_datareadersI,
    // even if the walk itself fails, because the group stays locked until then. After a failure
    // there is no walk to end.
    static const char *const METHOD_NAME = "DDS_Subscriber_begin_get_datareadersI";
    if (iterator == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "iterator");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(&self->as_entity);
    // Names what is absent, so that one log line serves every failure; null means go on. If the
    // group and the worker are both absent, the group is named.
    const char *missing = self->presentation_group == nullptr ? "presSubscriber"
                          : worker == nullptr                 ? "worker"
                                                              : nullptr;
    int32_t members = 0;
    // The group is asked only when it and the worker exist. Its refusal then becomes the third
    // thing that missing can name.
    if (missing == nullptr &&
        !PRESPsReaderGroup_beginGetPsReaders(self->presentation_group, iterator, &members, worker)) {
        missing = "PRESPsReaderGroup_beginGetPsReaders";
    }
    if (missing != nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, missing);
        return DDS_RETCODE_ERROR;
    }
    // The number lets the caller make room before the walk, and the lock keeps it true until the
    // end. A caller that does not need it passes null.
    if (count != nullptr) {
        *count = members;
    }
    return DDS_RETCODE_OK;
}

// A null reader has two meanings, the end of the walk or a failure, and only *result tells them
// apart. A caller that passes null for result cannot know which it was.
DDS_DataReader *DDS_Subscriber_get_next_readerI(DDS_Subscriber *self, DDS_ReturnCode_t *result,
                                                REDACursor *iterator, DDS_Boolean only_with_data,
                                                DDS_SampleStateMask sample_states,
                                                DDS_ViewStateMask view_states,
                                                DDS_InstanceStateMask instance_states) {
    static const char *const METHOD_NAME = "DDS_Subscriber_get_next_readerI";
    // Preset to the error, so the returns for an absent group, worker or record need not set it.
    if (result != nullptr) {
        *result = DDS_RETCODE_ERROR;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(&self->as_entity);
    if (self->presentation_group == nullptr || worker == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                          self->presentation_group == nullptr ? "presSubscriber" : "worker");
        return nullptr;
    }
    // Starts as success: when the group returns no reader and gives no reason, the walk has ended
    // normally and the caller sees DDS_RETCODE_OK.
    int32_t reason = PRES_RETCODE_OK;
    // Sample and view states have two values each and instance states have three, hence the valid
    // bits 0x3, 0x3 and 0x7.
    PRESPsReader *reader = PRESPsReaderGroup_getNextPsReader(
        self->presentation_group, &reason, iterator, only_with_data ? 1 : 0,
        DDSSubscriber_stateMask(sample_states, 0x3), DDSSubscriber_stateMask(view_states, 0x3),
        DDSSubscriber_stateMask(instance_states, 0x7), worker);
    if (reader == nullptr) {
        if (result != nullptr) {
            *result = DDS_ReturnCode_from_presentation_return_codeI(reason);
        }
        return nullptr;
    }
    DDS_DataReader *record = DDS_DataReader_from_presentationI(reader);
    // A presentation reader without a DDS record stops the walk as an error, with *result still at
    // its preset value.
    if (record == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "userdata");
        return nullptr;
    }
    if (result != nullptr) {
        *result = DDS_RETCODE_OK;
    }
    return record;
}

DDS_ReturnCode_t DDS_Subscriber_end_get_datareadersI(DDS_Subscriber *self, REDACursor *iterator) {
    static const char *const METHOD_NAME = "DDS_Subscriber_end_get_datareadersI";
    REDAWorker *worker = DDS_DomainEntity_get_workerI(&self->as_entity);
    // Ending the walk is itself part of this chain: it is tried only when the group and the worker
    // exist, and missing stays null only if it worked. Taking the call out of the chain would
    // leave the group locked.
    const char *missing = self->presentation_group == nullptr ? "presSubscriber"
                          : worker == nullptr                 ? "worker"
                          : !PRESPsReaderGroup_endGetPsReaders(self->presentation_group, iterator, worker)
                              ? "PRESPsReaderGroup_endGetPsReaders"
                              : nullptr;
    if (missing != nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, missing);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

namespace {

// Stores the iterator's readers; the result of the walk.
DDS_ReturnCode_t DDSSubscriber_fillReaders(DDS_Subscriber *self, DDS_DataReaderSeq *readers,
                                           REDACursor *iterator, DDS_Boolean owned) {
    static const char *const METHOD_NAME = "DDS_Subscriber_get_all_datareaders";
    // Read once, because nothing here grows the sequence. Room in an owned sequence has been made
    // by DDS_Subscriber_get_all_datareaders before this runs.
    const DDS_Long maximum = DDS_DataReaderSeq_get_maximum(readers);
    // Earlier contents are replaced, not added to, and after an error the length covers just the
    // readers stored in this walk.
    DDS_DataReaderSeq_set_length(readers, 0);
    for (;;) {
        DDS_ReturnCode_t next = DDS_RETCODE_OK;
        // Readers are wanted whether or not they hold data, so only_with_data is false and no
        // states are asked for.
        DDS_DataReader *reader =
            DDS_Subscriber_get_next_readerI(self, &next, iterator, DDS_BOOLEAN_FALSE, 0, 0, 0);
        // The only way out with success: no reader and DDS_RETCODE_OK, which means that each
        // reader of the walk has been stored.
        if (reader == nullptr) {
            if (next != DDS_RETCODE_OK) {
                DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                                  "DDS_Subscriber_get_next_readerI");
            }
            return next;
        }
        const DDS_Long length = DDS_DataReaderSeq_get_length(readers);
        // The sequence is full with a reader still in hand. An owned one was sized from the count
        // taken under the lock, so this contradicts the count and is an error. A loaned one is
        // just too small: with room for 2 and 3 readers, two are stored and the third gives
        // DDS_RETCODE_OUT_OF_RESOURCES.
        if (length == maximum) {
            if (owned) {
                DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s,
                                  "readerCount inconsistent with sequenceMaxLength");
                return DDS_RETCODE_ERROR;
            }
            DDSSubscriber_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_FAILURE_s, "sequence out of space");
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        // The length grows first, so that the index lies inside the sequence when its reference is
        // taken. With length 2, it becomes 3 and the reader goes to index 2.
        DDS_DataReaderSeq_set_length(readers, length + 1);
        *DDS_DataReaderSeq_get_reference(readers, length) = reader;
    }
}

}  // namespace

DDS_ReturnCode_t DDS_Subscriber_get_all_datareaders(DDS_Subscriber *self, DDS_DataReaderSeq *readers) {
    // Takes the list in a single walk under the group's lock, so it shows one moment. Once this
    // returns the lock is gone, and a listed reader may be deleted before the caller uses it.
    static const char *const METHOD_NAME = "DDS_Subscriber_get_all_datareaders";
    if (DDSSubscriber_badSelf(self, METHOD_NAME)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_EntityActivityGuard labels(&self->as_entity, DDS_DomainEntity_get_workerI(&self->as_entity),
                                   &DDS_ACTIVITY_GET_ALL_READERS);
    if (readers == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "reader");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!DDSSubscriber_legal(self, false, METHOD_NAME)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // Decides how a lack of room is handled: an owned sequence may be grown, while a loaned one
    // has the caller's buffer and is used as it stands.
    const DDS_Boolean owned = DDS_DataReaderSeq_has_ownership(readers);
    REDACursor *iterator = nullptr;
    DDS_Long count = 0;
    DDS_ReturnCode_t result = DDS_Subscriber_begin_get_datareadersI(self, &iterator, &count);
    if (result != DDS_RETCODE_OK) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                          "DDS_Subscriber_begin_get_datareadersI");
        return result;
    }
    // With room for 2 and 3 readers an owned sequence grows to 3; with room for 5 it is left
    // alone. If growing fails, nothing is filled in, but control still reaches the end of the walk
    // below.
    if (owned && DDS_DataReaderSeq_get_maximum(readers) < count &&
        !DDS_DataReaderSeq_set_maximum(readers, count)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "maximum");
        result = DDS_RETCODE_ERROR;
    } else {
        result = DDSSubscriber_fillReaders(self, readers, iterator, owned);
    }
    // Reached after a failed growth or fill as well, because the walk has been open since begin
    // succeeded. A failure to end it replaces the earlier result, since it says more about the
    // state the group is left in.
    const DDS_ReturnCode_t ended = DDS_Subscriber_end_get_datareadersI(self, iterator);
    if (ended != DDS_RETCODE_OK) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                          "DDS_Subscriber_end_get_datareadersI");
        result = ended;
    }
    return result;
}

// ---- deleting every reader ----

DDS_ReturnCode_t DDS_Subscriber_delete_contained_entities(DDS_Subscriber *self) {
    // Deletes the readers with one call for the whole group instead of one by one, so the steps of
    // DDS_Subscriber_delete_datareader are not run for them; the hooks and the monitor hear of the
    // operation as a whole.
    static const char *const METHOD_NAME = "DDS_Subscriber_delete_contained_entities";
    if (DDSSubscriber_badSelf(self, METHOD_NAME)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(&self->as_entity);
    DDS_EntityActivityGuard labels(&self->as_entity, worker, &DDS_ACTIVITY_DELETE_CONTAINED);
    if (!DDSSubscriber_legal(self, true, METHOD_NAME)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // An entity without a factory of its own uses the factory instance, so there is a hook record
    // to look at in either case.
    DDS_DomainParticipantFactory *factory = DDS_Entity_get_participant_factoryI(&self->as_entity);
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipantFactory_get_participant_listener(
        factory != nullptr ? factory : DDS_DomainParticipantFactory_get_instance());
    void *beforeValue = nullptr;
    if (hooks->before_subscriber_delete_contained_entities != nullptr) {
        beforeValue = hooks->before_subscriber_delete_contained_entities(self, hooks->hook_data);
    }
    DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener,
                                                 subscriber_delete_contained_entities_before, self);
    // Has to come before the destruction, since the readers it concerns are gone afterwards. The
    // listener's data is taken to be the participant's monitoring object, which the cast relies
    // on.
    if (self->monitoring_listener != nullptr) {
        DDS_DomainParticipantMonitoring_subscriberNotifyDeleteContainedEntities(
            static_cast<DDS_DomainParticipantMonitoring *>(self->monitoring_listener->listener_data), self);
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    int32_t failReason = PRES_RETCODE_OK;
    // A failure does not return at once: the reason is mapped into result, so that the after hook
    // below still learns of it.
    if (!PRESPsService_destroyAllLocalEndpointsInGroup(self->presentation_group->head.service, &failReason,
                                                       &self->presentation_group->head, worker)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "contained entities");
        result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    // Gets the result of the destruction and the value its before counterpart returned, so it can
    // close what that one opened, on failure too.
    if (hooks->after_subscriber_delete_contained_entities != nullptr) {
        hooks->after_subscriber_delete_contained_entities(self, result, beforeValue, hooks->hook_data);
    }
    return result;
}

// ---- notifying, access ----

namespace {

// The start of the operations that need the group running. OK to go on.
DDS_ReturnCode_t DDSSubscriber_admitEnabled(DDS_Subscriber *self, const char *methodName) {
    // The order decides which error is reported: a null self, then a disabled subscriber, then a
    // caller that may not act. A disabled subscriber used from a forbidden callback thus reports
    // DDS_RETCODE_NOT_ENABLED.
    if (DDSSubscriber_badSelf(self, methodName)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!DDS_Entity_is_enabledI(&self->as_entity)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    return DDSSubscriber_legal(self, false, methodName) ? DDS_RETCODE_OK : DDS_RETCODE_ILLEGAL_OPERATION;
}

}  // namespace

DDS_ReturnCode_t DDS_Subscriber_notify_datareaders(DDS_Subscriber *self) {
    static const char *const METHOD_NAME = "DDS_Subscriber_notify_datareaders";
    // Tested here although DDSSubscriber_admitEnabled tests it again, because the activity guard
    // in between already reads the entity.
    if (DDSSubscriber_badSelf(self, METHOD_NAME)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_EntityActivityGuard labels(&self->as_entity, DDS_DomainEntity_get_workerI(&self->as_entity),
                                   &DDS_ACTIVITY_NOTIFY_READERS);
    const DDS_ReturnCode_t admitted = DDSSubscriber_admitEnabled(self, METHOD_NAME);
    if (admitted != DDS_RETCODE_OK) {
        return admitted;
    }
    // This call gives back no reason, so a failure can be reported only as the general
    // DDS_RETCODE_ERROR.
    if (!PRESPsReaderGroup_notifyPsReaders(self->presentation_group)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "notify DataReaders");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Opens an access scope on the group, to be closed with DDS_Subscriber_end_access. A refusal by
// the group is not logged here; its reason comes back as the return code.
DDS_ReturnCode_t DDS_Subscriber_begin_access(DDS_Subscriber *self) {
    const DDS_ReturnCode_t admitted = DDSSubscriber_admitEnabled(self, "DDS_Subscriber_begin_access");
    if (admitted != DDS_RETCODE_OK) {
        return admitted;
    }
    int32_t reason = PRES_RETCODE_OK;
    return PRESPsReaderGroup_beginAccess(self->presentation_group, &reason,
                                         DDS_DomainEntity_get_workerI(&self->as_entity))
               ? DDS_RETCODE_OK
               : DDS_ReturnCode_from_presentation_return_codeI(reason);
}

// Keeps no count of open scopes of its own; whether there is one to close is for the group to say,
// and its reason is what the caller gets. The caller is admitted by the same checks as for the
// opening.
DDS_ReturnCode_t DDS_Subscriber_end_access(DDS_Subscriber *self) {
    const DDS_ReturnCode_t admitted = DDSSubscriber_admitEnabled(self, "DDS_Subscriber_end_access");
    if (admitted != DDS_RETCODE_OK) {
        return admitted;
    }
    int32_t reason = PRES_RETCODE_OK;
    return PRESPsReaderGroup_endAccess(self->presentation_group, &reason,
                                       DDS_DomainEntity_get_workerI(&self->as_entity))
               ? DDS_RETCODE_OK
               : DDS_ReturnCode_from_presentation_return_codeI(reason);
}

// ---- listener ----

DDS_ReturnCode_t DDS_Subscriber_set_listener(DDS_Subscriber *self, const DDS_SubscriberListener *listener,
                                             DDS_StatusMask mask) {
    static const char *const METHOD_NAME = "DDS_Subscriber_set_listener";
    if (DDSSubscriber_badSelf(self, METHOD_NAME)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Entity *entity = &self->as_entity;
    REDAWorker *worker = DDS_DomainEntity_get_workerI(entity);
    DDS_EntityActivityGuard labels(entity, worker, &DDS_ACTIVITY_SET_LISTENER);
    // Refuses a mask bit whose callback is null before anything is locked or changed. A null
    // listener passes with whatever mask, which is how a listener is removed.
    if (!DDS_SubscriberListener_check_maskI(listener, mask)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!DDSSubscriber_legal(self, false, METHOD_NAME)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // The group's listener and the record's copy change under one lock, so a thread that takes the
    // same lock sees both old or both new.
    if (DDS_Entity_lockI(entity) != DDS_RETCODE_OK) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_LOCK_ENTITY_FAILURE);
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    int32_t failReason = PRES_RETCODE_OK;
    // The group gets the middleware's own presentation listener, not the user's; the user's
    // callbacks are kept in the record. A null listener takes the presentation listener out again,
    // while the mask is passed on as given.
    if (PRESPsService_setGroupListener(self->presentation_group->head.service, &failReason,
                                       &self->presentation_group->head,
                                       listener != nullptr ? &DDS_SUBSCRIBER_PRESENTATION_LISTENER : nullptr,
                                       DDS_StatusMask_to_presentation_maskI(mask), worker)) {
        // Replaced only once the group has accepted the change, so after a refusal the former
        // listener stays in force. No listener is stored as a structure of nulls.
        self->listener = listener != nullptr ? *listener : DDS_SubscriberListener{};
    } else {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "listener");
        result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    // Only logged: by now the listener has been set or refused, and the caller is told about that.
    if (DDS_Entity_unlockI(entity) != DDS_RETCODE_OK) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_UNLOCK_ENTITY_FAILURE);
    }
    return result;
}

// The caller gets a copy, with null callbacks when no listener is set. Changing the copy does
// nothing to the subscriber; that takes DDS_Subscriber_set_listener.
DDS_ReturnCode_t DDS_Subscriber_get_listenerX(DDS_Subscriber *self, DDS_SubscriberListener *listener) {
    static const char *const METHOD_NAME = "DDS_Subscriber_get_listenerX";
    if (self == nullptr || listener == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                          self == nullptr ? "self" : "listener");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *listener = self->listener;
    return DDS_RETCODE_OK;
}

// ---- the subscriber's own QoS ----

namespace {

// The same length that the group is created with, so partition names that fitted at creation also
// fit when they are read back or changed.
constexpr int32_t DDS_SUBSCRIBER_PARTITION_BUFFER_LENGTH = 256;

}  // namespace

// Puts the QoS together from two sources: the group's property for what the presentation layer
// keeps, and the record for what was fixed at creation. After an error qos may be partly filled
// and should not be used.
DDS_ReturnCode_t DDS_Subscriber_get_qos(DDS_Subscriber *self, DDS_SubscriberQos *qos) {
    static const char *const METHOD_NAME = "DDS_Subscriber_get_qos";
    if (DDSSubscriber_badSelf(self, METHOD_NAME)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(&self->as_entity);
    DDS_EntityActivityGuard labels(&self->as_entity, worker, &DDS_ACTIVITY_GET_QOS);
    if (qos == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!DDSSubscriber_legal(self, false, METHOD_NAME)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    char partition[DDS_SUBSCRIBER_PARTITION_BUFFER_LENGTH] = "";
    PRESPsReaderGroupProperty property = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
    property.partition = {DDS_SUBSCRIBER_PARTITION_BUFFER_LENGTH, 0, partition};
    // Must come before the property is read, since it prepares the QoS and the property for that.
    // The publisher's function serves here too; the subscriber's limit for group data is what sets
    // this use apart. Zero is its success, unlike the presentation calls around it, where zero is
    // failure.
    if (DDS_PublisherQos_setup_presentation_qosI(
            qos, &property, self->as_entity.participant->subscriber_group_data_max_length) != 0) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "prepare QoS");
        return DDS_RETCODE_ERROR;
    }
    if (!PRESPsService_getGroupProperty(self->presentation_group->head.service, &property,
                                        &self->presentation_group->head, worker)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "QoS");
        return DDS_RETCODE_ERROR;
    }
    // These two are answered from the record, which creation filled; the conversion below takes
    // the rest from the property.
    qos->exclusive_area = self->exclusive_area;
    qos->protocol.vendor_specific_entity = self->vendor_specific_entity;
    if (DDS_SubscriberQos_from_presentation_qos(qos, &property) != DDS_RETCODE_OK) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "QoS");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

namespace {

// Steps 4 to 8 of a QoS change.
DDS_ReturnCode_t DDSSubscriber_applyQos(DDS_Subscriber *self, DDS_SubscriberQos *qos,
                                        const char *methodName) {
    // The group was given its area at creation, so both the shared flag and the level must equal
    // the recorded ones. This is tested before consistency: a QoS that fails both tests reports
    // DDS_RETCODE_IMMUTABLE_POLICY.
    if (qos->exclusive_area.use_shared_exclusive_area != self->exclusive_area.use_shared_exclusive_area ||
        qos->exclusive_area.level != self->exclusive_area.level) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_SUBSCRIBER_LOG_IMMUTABLE_s, "exclusive_area");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    // Both sides are reduced to 0 or 1 first, so a flag given as 2 equals a recorded 1 and is not
    // mistaken for a change.
    if ((qos->protocol.vendor_specific_entity ? 1 : 0) != (self->vendor_specific_entity ? 1 : 0)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_SUBSCRIBER_LOG_IMMUTABLE_s,
                          "vendor_specific_entity");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    // Consistency depends on the participant's resource limits, so a QoS accepted under one
    // participant may be refused under another.
    const DDS_DomainParticipantResourceLimitsQosPolicy limits =
        DDS_DataReader_participant_limitsI(self->as_entity.participant);
    if (!DDS_SubscriberQos_is_consistentI(qos, &limits)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_INCONSISTENT_QOS);
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    // Asked after the tests of the values, so a bad QoS is reported as such no matter which thread
    // passes it.
    if (!DDSSubscriber_legal(self, true, methodName)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // The conversion writes the partition names here and the property points to them, so the
    // buffer must last until the group has taken the property.
    char partition[DDS_SUBSCRIBER_PARTITION_BUFFER_LENGTH] = "";
    PRESPsReaderGroupProperty property = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
    property.partition = {DDS_SUBSCRIBER_PARTITION_BUFFER_LENGTH, 0, partition};
    const DDS_ReturnCode_t converted = DDS_SubscriberQos_to_presentation_qos(
        qos, self->vendor_specific_entity, &property, self->as_entity.participant->service.service_id);
    if (converted != DDS_RETCODE_OK) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_FAILURE_s, "interpret subscriber QoS");
        return converted;
    }
    int32_t failReason = PRES_RETCODE_OK;
    // The change takes effect here and nowhere earlier, so each return above leaves the group as
    // it was. The record needs no update, because its two QoS fields have just been found equal to
    // the new ones.
    if (!PRESPsService_setGroupProperty(self->presentation_group->head.service, &failReason,
                                        &self->presentation_group->head, &property,
                                        DDS_DomainEntity_get_workerI(&self->as_entity))) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_SET_FAILURE_s, "subscriber QoS");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

}  // namespace

DDS_ReturnCode_t DDS_Subscriber_set_qos(DDS_Subscriber *self, const DDS_SubscriberQos *qos) {
    static const char *const METHOD_NAME = "DDS_Subscriber_set_qos";
    if (DDSSubscriber_badSelf(self, METHOD_NAME)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_EntityActivityGuard labels(&self->as_entity, DDS_DomainEntity_get_workerI(&self->as_entity),
                                   &DDS_ACTIVITY_SET_QOS);
    if (qos == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DomainParticipantFactory *factory = DDS_Entity_get_participant_factoryI(&self->as_entity);
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipantFactory_get_participant_listener(
        factory != nullptr ? factory : DDS_DomainParticipantFactory_get_instance());
    void *beforeValue = nullptr;
    // The hook sees the caller's pointer, which may still be the marker
    // DDS_SUBSCRIBER_QOS_DEFAULT; the values that stand behind it are fetched below.
    if (hooks->before_subscriber_set_qos != nullptr) {
        beforeValue = hooks->before_subscriber_set_qos(self, qos, hooks->hook_data);
    }
    // A private copy is needed because the caller's QoS is const, while the steps that apply it
    // take a changeable one.
    DDS_SubscriberQos local = DDS_SubscriberQos_INITIALIZER;
    // The marker is known by its address, not by its contents, and stands for the participant's
    // current default subscriber QoS.
    if (qos == DDS_SUBSCRIBER_QOS_DEFAULT) {
        DDS_DomainParticipant_get_default_subscriber_qos(self->as_entity.participant, &local);
    } else {
        DDS_SubscriberQos_copy(&local, qos);
    }
    const DDS_ReturnCode_t result = DDSSubscriber_applyQos(self, &local, METHOD_NAME);
    if (result == DDS_RETCODE_OK) {
        if (hooks->after_subscriber_set_qos != nullptr) {
            hooks->after_subscriber_set_qos(self, DDS_RETCODE_OK, beforeValue, hooks->hook_data);
        }
        DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, subscriber_set_qos_after,
                                                     self);
    }
    // Reached whether the change was applied or refused, as the copy owns its memory in both
    // cases.
    DDS_SubscriberQos_finalize(&local);
    return result;
}

// ---- the default data reader QoS ----

DDS_ReturnCode_t DDS_Subscriber_get_default_datareader_qos_w_topic_name(DDS_Subscriber *self,
                                                                        DDS_DataReaderQos *qos,
                                                                        const char *topic_name) {
    // Answers from one of two sources: the profile named in the record, or the default stored
    // there. The topic name matters only for the profile; the stored default is the same for every
    // topic.
    static const char *const METHOD_NAME = "DDS_Subscriber_get_default_datareader_qos_w_topic_name";
    if (DDSSubscriber_badSelf(self, METHOD_NAME)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (qos == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The profile is looked up again on each call, and the stored default_datareader_qos is not
    // consulted. Keeping a copy instead would lose the dependence on the topic name.
    if (self->default_datareader_qos_from_profile) {
        DDS_DomainParticipantFactory *factory = DDS_Entity_get_participant_factoryI(&self->as_entity);
        const DDS_ReturnCode_t result = DDS_DomainParticipantFactory_get_datareader_qos_from_profile(
            factory != nullptr ? factory : DDS_DomainParticipantFactory_get_instance(), qos,
            self->default_datareader_qos_library, self->default_datareader_qos_profile, topic_name);
        if (result != DDS_RETCODE_OK) {
            DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_SUBSCRIBER_LOG_s,
                              "get datareader qos from profile with topic name");
        }
        return result;
    }
    DDS_EntityActivityGuard labels(&self->as_entity, DDS_DomainEntity_get_workerI(&self->as_entity),
                                   &DDS_ACTIVITY_GET_DEFAULT_QOS_s, 0, "Reader");
    // The caller gets a copy of its own, so later changes to the subscriber's default do not reach
    // it.
    return DDS_DataReaderQos_copy(qos, &self->default_datareader_qos);
}

// Asks without a topic name, so in profile mode the factory gets null for it.
DDS_ReturnCode_t DDS_Subscriber_get_default_datareader_qos(DDS_Subscriber *self, DDS_DataReaderQos *qos) {
    return DDS_Subscriber_get_default_datareader_qos_w_topic_name(self, qos, nullptr);
}

DDS_ReturnCode_t DDS_Subscriber_set_default_datareader_qos(DDS_Subscriber *self,
                                                           const DDS_DataReaderQos *qos) {
    static const char *const METHOD_NAME = "DDS_Subscriber_set_default_datareader_qos";
    if (DDSSubscriber_badSelf(self, METHOD_NAME)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_EntityActivityGuard labels(&self->as_entity, DDS_DomainEntity_get_workerI(&self->as_entity),
                                   &DDS_ACTIVITY_SET_DEFAULT_QOS_s, 0, "Reader");
    if (qos == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Initialized even if it stays unused, because it is finalized at the end in every case. As
    // qos may point to it from here on, that must wait until the copy has been made.
    DDS_DataReaderQos builtin = DDS_DataReaderQos_INITIALIZER;
    // The marker stands here for the default that DDS_DataReaderQos_get_defaultI supplies, not for
    // the participant's. So setting it does not go back to the default the subscriber received
    // from its participant at creation.
    if (qos == DDS_DATAREADER_QOS_DEFAULT) {
        DDS_DataReaderQos_get_defaultI(&builtin);
        qos = &builtin;
    }
    const DDS_DomainParticipantResourceLimitsQosPolicy limits =
        DDS_DataReader_participant_limitsI(self->as_entity.participant);
    // Preset for the refused case, in which the stored default and its source stay as they were.
    DDS_ReturnCode_t result = DDS_RETCODE_INCONSISTENT_POLICY;
    if (!DDS_DataReaderQos_is_consistentI(qos, &limits)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_INCONSISTENT_QOS);
    } else {
        result = DDS_DataReaderQos_copy(&self->default_datareader_qos, qos);
        // An explicit default ends the use of a profile. If the flag stayed set, the getter would
        // go on answering from the profile and the QoS just stored would never be seen.
        self->default_datareader_qos_from_profile = DDS_BOOLEAN_FALSE;
    }
    DDS_DataReaderQos_finalize(&builtin);
    return result;
}

// The subscriber is not used, so the outcome depends on the two QoS alone. What the topic QoS does
// not cover is a matter for the caller, who supplies qos.
DDS_ReturnCode_t DDS_Subscriber_copy_from_topic_qos(DDS_Subscriber *, DDS_DataReaderQos *qos,
                                                    const DDS_TopicQos *topic_qos) {
    DDS_DataReaderQos_copy_from_topic_qosI(qos, topic_qos);
    return DDS_RETCODE_OK;
}
