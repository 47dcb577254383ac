// The publisher's side of its data writers: creating them (the argument checks, the QoS the
// sentinels stand for, the hooks), deleting them and finding one by topic name.

#include <cstdio>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/qos/writer_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"

// The message template travels as the first variadic argument, so a call has to pass at least
// that; the arguments its format takes follow it.
#define DDSPublisher_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, level, method, __VA_ARGS__)

namespace {

const QAVLogMessageTemplate DDS_LOG_INCONSISTENT_QOS = {
    0x020F0028, "ERROR: Inconsistent QoS (more information at WARN verbosity level)\n"};
const QAVLogMessageTemplate DDS_LOG_UNSUPPORTED = {0x020F0026, "unsupported\n"};
// A template with a %s needs exactly one string after it in the log call, here the topic name; the
// two above have none and are logged bare.
const QAVLogMessageTemplate DDS_LOG_CREATED_WRITER_s = {0x020F0014, "created writer: topic=%s\n"};
const QAVLogMessageTemplate DDS_LOG_DELETED_WRITER_s = {0x020F0015, "deleted writer: topic=%s\n"};
const QAVLogMessageTemplate DDS_ACTIVITY_LOOKUP_DW_s = {0x020F1C00, "LOOKUP DW(%s)"};

// Ties initialize and finalize of a writer QoS to a scope, so the early returns of the creating
// functions need no cleanup of their own. Copying is deleted because two holders with the same
// members would finalize them twice.
struct DDSWriterQosHolder {
    DDS_DataWriterQos qos = {};
    DDSWriterQosHolder() { DDS_DataWriterQos_initialize(&qos); }
    ~DDSWriterQosHolder() { DDS_DataWriterQos_finalize(&qos); }
    DDSWriterQosHolder(const DDSWriterQosHolder &) = delete;
    DDSWriterQosHolder &operator=(const DDSWriterQosHolder &) = delete;
};

void DDSPublisherWriters_badParameter(const char *method, const char *name) {
    DDSPublisher_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s, name);
}

// The same scope rule for a topic QoS. It is needed only while the topic's policies are copied
// into the writer QoS, and is finalized before that QoS is returned.
struct DDSTopicQosHolder {
    DDS_TopicQos qos = {};
    DDSTopicQosHolder() { DDS_TopicQos_initialize(&qos); }
    ~DDSTopicQosHolder() { DDS_TopicQos_finalize(&qos); }
    DDSTopicQosHolder(const DDSTopicQosHolder &) = delete;
    DDSTopicQosHolder &operator=(const DDSTopicQosHolder &) = delete;
};

// The QoS a new writer is made with: qos itself, or what a sentinel stands for (into local).
const DDS_DataWriterQos *DDSPublisherWriters_resolveQos(DDS_Publisher *publisher, DDS_Topic *topic,
                                                        const DDS_DataWriterQos *qos, const char *topicName,
                                                        DDS_DataWriterQos *local, const char *method) {
    // The sentinels are recognized by address, not by content: a copy of one would be taken as an
    // ordinary QoS. Any other pointer goes back untouched, and local stays as it was initialized.
    if (qos != DDS_DATAWRITER_QOS_DEFAULT && qos != DDS_DATAWRITER_QOS_USE_TOPIC_QOS) {
        return qos;
    }
    // Both sentinels start from the publisher's default for this topic name. For
    // DDS_DATAWRITER_QOS_USE_TOPIC_QOS that is only the base which the topic's policies are then
    // copied onto, so this step must come first.
    if (DDS_Publisher_get_default_datawriter_qos_w_topic_name(publisher, local, topicName) !=
        DDS_RETCODE_OK) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s, "default writer qos");
        return nullptr;
    }
    if (qos == DDS_DATAWRITER_QOS_USE_TOPIC_QOS) {
        // The topic data stays the topic's own. A topic QoS read only in part still holds the
        // participant's defaults where it fell short, so the read's result is not examined.
        DDSTopicQosHolder topicQos;
        (void)DDS_Topic_get_qosI(topic, &topicQos.qos, DDS_BOOLEAN_FALSE);
        if (DDS_Publisher_copy_from_topic_qos(publisher, local, &topicQos.qos) != DDS_RETCODE_OK) {
            return nullptr;
        }
    }
    return local;
}

// Steps 4 to 9: whether a writer with this QoS may be made on topic here.
bool DDSPublisherWriters_mayCreate(DDS_Publisher *publisher, DDS_Topic *topic, const DDS_DataWriterQos *qos,
                                   const char *method) {
    DDS_DomainParticipant *participant = publisher->as_entity.participant;
    DDS_DomainParticipantResourceLimitsQosPolicy limits;
    // From here on the QoS fields are read, so qos must be the resolved one and never a sentinel.
    const DDSEntityQosParticipant entityParticipant = DDS_DataWriter_qos_participantI(participant, &limits);
    if (!DDS_DataWriterQos_is_consistentI(qos, &entityParticipant, nullptr)) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_INCONSISTENT_QOS);
        return false;
    }
    if (!DDS_DataWriterQos_is_supportedI(qos)) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_UNSUPPORTED);
        return false;
    }
    // Only the combination is refused: a publisher with asynchronous writing disabled still takes
    // a writer whose publish mode is another kind.
    if (publisher->disable_asynchronous_write &&
        qos->publish_mode.kind == DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS) {
        DDSPublisher_log(QAVLog_LEVEL_WARNING, method, &DDS_LOG_INCONSISTENT_POLICY_s, "publish_mode");
        return false;
    }
    // Participants are compared by address, so a topic of the same name made by another
    // participant does not pass.
    if (DDS_Topic_as_entityI(topic)->participant != participant) {
        DDSPublisherWriters_badParameter(method, "topic (different participant)");
        return false;
    }
    // A disabled publisher may take a writer on a disabled topic. Once the publisher is enabled
    // the topic must be too: enabled publisher with disabled topic is refused, the other three
    // pairings pass.
    if (DDS_Publisher_is_enabledI(&publisher->as_entity) &&
        !DDS_Entity_is_enabledI(DDS_Topic_as_entityI(topic))) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, method, &DDS_ENTITY_LOG_PARENT_NOT_ENABLED_s, "topic");
        return false;
    }
    // Creating asks with no exclusive area and DDS_BOOLEAN_TRUE, as the delete permission does;
    // DDS_Publisher_lookup_datawriter passes the publisher's own area and DDS_BOOLEAN_FALSE
    // instead.
    if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, nullptr,
                                                   DDS_DomainParticipant_get_workerI(participant))) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_ILLEGAL_OPERATION);
        return false;
    }
    return true;
}

// Joins the two halves of creation for both public functions: making the writer, then enabling it
// if the first half asked for that. The caller gets a writer or null, never one whose enabling
// failed.
DDS_DataWriter *DDSPublisherWriters_createAndEnable(DDS_Publisher *self, DDS_Topic *topic,
                                                    const DDS_DataWriterQos *qos,
                                                    const DDS_DataWriterListener *listener,
                                                    DDS_StatusMask mask) {
    DDS_Boolean shouldEnable = DDS_BOOLEAN_FALSE;
    DDS_DataWriter *writer =
        DDS_Publisher_create_datawriter_disabledI(self, &shouldEnable, topic, qos, listener, mask);
    // A writer that need not be enabled now is returned disabled, which is no error. When enabling
    // fails, the cleanup uses the public delete, so the hooks and the monitoring listener that
    // were told of the creation are told of the deletion as well.
    if (writer != nullptr && shouldEnable && DDS_Entity_enable(&writer->as_entity) != DDS_RETCODE_OK) {
        // A writer that cannot be enabled is of no use to the caller, who never saw it.
        DDS_Publisher_delete_datawriter(self, writer);
        return nullptr;
    }
    return writer;
}

}  // namespace

// Makes the writer but leaves enabling to the caller, who learns through need_enable whether it is
// due. The order is arguments, QoS, permission, before hook, creation, after hook, monitoring
// listener; a refusal in the first three reaches no hook.
DDS_DataWriter *DDS_Publisher_create_datawriter_disabledI(DDS_Publisher *self, DDS_Boolean *need_enable,
                                                          DDS_Topic *topic, const DDS_DataWriterQos *qos,
                                                          const DDS_DataWriterListener *listener,
                                                          DDS_StatusMask mask) {
    static const char *const METHOD_NAME = "DDS_Publisher_create_datawriter_disabledI";
    // Set before the first check, so a caller reads false after any refused call. The flag is then
    // handed on to DDS_DataWriter_createI.
    if (need_enable != nullptr) {
        *need_enable = DDS_BOOLEAN_FALSE;
    }
    // The first missing argument in this order is the one reported: with both self and qos null
    // the log names "self". A null qos is an error, not a request for the defaults; those take a
    // sentinel.
    const char *missing = self == nullptr    ? "self"
                          : topic == nullptr ? "topic"
                          : qos == nullptr   ? "qos"
                                             : nullptr;
    if (missing != nullptr) {
        DDSPublisherWriters_badParameter(METHOD_NAME, missing);
        return nullptr;
    }
    if (!DDS_DataWriterListener_check_maskI(listener, mask)) {
        DDSPublisherWriters_badParameter(METHOD_NAME, "listener (mask mismatch)");
        return nullptr;
    }
    const char *topicName = DDS_TopicDescription_get_name(DDS_Topic_as_topicdescriptionI(topic));
    // Must live until the function returns: resolved may point into it, and the hook and the
    // creation below still read through that pointer.
    DDSWriterQosHolder local;
    const DDS_DataWriterQos *resolved =
        DDSPublisherWriters_resolveQos(self, topic, qos, topicName, &local.qos, METHOD_NAME);
    // The null test has to come first, as the second check reads the QoS.
    if (resolved == nullptr || !DDSPublisherWriters_mayCreate(self, topic, resolved, METHOD_NAME)) {
        return nullptr;
    }
    DDS_DomainParticipant *participant = self->as_entity.participant;
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipant_get_entity_hooksI(participant);
    void *hookValue = nullptr;
    // The hook sees the resolved QoS, not the sentinel the caller may have passed. What it returns
    // is kept and handed to the after hook, which lets the two calls be paired.
    if (hooks != nullptr && hooks->before_create_datawriter != nullptr) {
        hookValue = hooks->before_create_datawriter(self, topic, resolved, listener, mask, hooks->hook_data);
    }
    DDS_DataWriter *writer =
        DDS_DataWriter_createI(need_enable, self, topic, resolved, listener, mask, self->monitoring_listener);
    if (writer == nullptr) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "DataWriter");
        return nullptr;
    }
    // Hook and monitoring listener get the writer here, ahead of the enabling step in
    // DDSPublisherWriters_createAndEnable.
    if (hooks != nullptr && hooks->after_create_datawriter != nullptr) {
        hooks->after_create_datawriter(writer, hookValue, hooks->hook_data);
    }
    DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, datawriter_create_after, writer);
    DDSPublisher_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_LOG_CREATED_WRITER_s, topicName);
    return writer;
}

// The arguments are checked further down, so refusals are logged under
// DDS_Publisher_create_datawriter_disabledI rather than this name.
DDS_DataWriter *DDS_Publisher_create_datawriter(DDS_Publisher *self, DDS_Topic *topic,
                                                const DDS_DataWriterQos *qos,
                                                const DDS_DataWriterListener *listener, DDS_StatusMask mask) {
    return DDSPublisherWriters_createAndEnable(self, topic, qos, listener, mask);
}

DDS_DataWriter *DDS_Publisher_create_datawriter_with_profile(DDS_Publisher *self, DDS_Topic *topic,
                                                             const char *library_name,
                                                             const char *profile_name,
                                                             const DDS_DataWriterListener *listener,
                                                             DDS_StatusMask mask) {
    static const char *const METHOD_NAME = "DDS_Publisher_create_datawriter_with_profile";
    // These two are checked here although the shared path checks them again, because the
    // publisher's defaults and the topic's name are read before that path is reached.
    if (self == nullptr || topic == nullptr) {
        DDSPublisherWriters_badParameter(METHOD_NAME, self == nullptr ? "self" : "topic");
        return nullptr;
    }
    // Without a profile name the publisher's default profile and its library are taken as a pair,
    // and a library name given by the caller is dropped. With library "A" and no profile, "A" is
    // not used.
    if (profile_name == nullptr) {
        profile_name = self->default_profile;
        library_name = self->default_profile_library;
    }
    // Covers a profile given without a library, and also a default profile whose library is unset.
    if (library_name == nullptr) {
        library_name = self->default_library;
    }
    DDSWriterQosHolder profileQos;
    if (DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(
            DDS_Entity_get_participant_factoryI(&self->as_entity), &profileQos.qos, library_name,
            profile_name,
            DDS_TopicDescription_get_name(DDS_Topic_as_topicdescriptionI(topic))) != DDS_RETCODE_OK) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "qos from profile");
        return nullptr;
    }
    // The address is no sentinel, so the profile's QoS is used as it stands. The holder outlives
    // the call and is finalized on return.
    return DDSPublisherWriters_createAndEnable(self, topic, &profileQos.qos, listener, mask);
}

// Answers whether the delete may go ahead and changes nothing itself. The writer is read at once,
// so it must be live; DDS_Publisher_delete_datawriter makes sure of that before asking.
DDS_ReturnCode_t DDS_Publisher_get_delete_datawriter_permissionI(DDS_Publisher *self,
                                                                 DDS_DataWriter *writer) {
    static const char *const METHOD_NAME = "DDS_Publisher_get_delete_datawriter_permissionI";
    if (self == nullptr) {
        DDSPublisher_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // A writer of another publisher is turned down before legality is looked at, and without a log
    // line here; the deleting function logs the refusal.
    if (DDS_DataWriter_get_publisherI(writer) != self) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_DomainParticipant *participant = self->as_entity.participant;
    if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, writer,
                                                   DDS_DomainParticipant_get_workerI(participant))) {
        DDSPublisher_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

// Whether the writer is one of the publisher's now, found by its address alone. The group's own
// iteration: it is legal wherever deleting is.
static bool DDSPublisherWriters_holds(DDS_Publisher *publisher, const DDS_DataWriter *writer) {
    REDACursor *iterator = nullptr;
    DDS_Long count = 0;
    // An iteration that cannot be started counts as not held, and no end call is due for it.
    if (DDS_Publisher_begin_get_datawritersI(publisher, &iterator, &count) != DDS_RETCODE_OK) {
        return false;
    }
    bool held = false;
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // held is tested before the cursor moves, so the loop stops at the match; otherwise a null
    // from the iteration ends it. Only addresses are compared, and the writer asked about is not
    // dereferenced.
    for (DDS_DataWriter *next;
         !held && (next = DDS_Publisher_get_next_writerI(publisher, &result, iterator));) {
        held = next == writer;
    }
    // Closes what the begin call opened. The loop has no early return so that this line is reached
    // after a match too.
    DDS_Publisher_end_get_datawritersI(publisher, iterator);
    return held;
}

// Whether the address is a writer of the publisher's participant: of the publisher itself or of
// another of its publishers. A writer deleted already is none of them, and its record may be gone
// or hold another entity: nothing of it may be read.
static bool DDSPublisherWriters_isLiveWriter(DDS_Publisher *self, const DDS_DataWriter *writer) {
    // The publisher's own writers come first, so a delete through the right publisher needs no
    // list of the participant's publishers.
    if (DDSPublisherWriters_holds(self, writer)) {
        return true;
    }
    DDS_DomainParticipant *participant = self->as_entity.participant;
    DDS_PublisherSeq publishers = DDS_SEQUENCE_INITIALIZER;
    bool held = false;
    if (DDS_DomainParticipant_get_publishers(participant, &publishers) == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < DDS_PublisherSeq_get_length(&publishers) && !held; ++i) {
            DDS_Publisher *other = DDS_PublisherSeq_get(&publishers, i);
            // self has been searched already and is skipped.
            held = other != self && DDSPublisherWriters_holds(other, writer);
        }
    }
    // Reached also when the list could not be read, in which case the writer counts as not live.
    DDS_PublisherSeq_finalize(&publishers);
    return held;
}

// The order matters: liveness first, then the before hook, the permission, the monitoring
// listener, and only then the destruction. A live writer of a sibling publisher passes the first
// check and is refused by the permission with DDS_RETCODE_PRECONDITION_NOT_MET.
DDS_ReturnCode_t DDS_Publisher_delete_datawriter(DDS_Publisher *self, DDS_DataWriter *writer) {
    static const char *const METHOD_NAME = "DDS_Publisher_delete_datawriter";
    if (self == nullptr) {
        DDSPublisherWriters_badParameter(METHOD_NAME, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Deleting null succeeds with no hook call and no log line.
    if (writer == nullptr) {
        return DDS_RETCODE_OK;
    }
    // Before the labels, which read the writer's topic.
    if (!DDSPublisherWriters_isLiveWriter(self, writer)) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s,
                         "writer: not a writer of this participant (deleted already?)");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_DomainParticipant *participant = self->as_entity.participant;
    DDS_EntityActivityGuard activity(&self->as_entity, DDS_DomainParticipant_get_workerI(participant),
                                     &DDS_ACTIVITY_DELETE_s, 0, "Writer",
                                     DDS_Topic_as_topicdescriptionI(writer->topic));
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipant_get_entity_hooksI(participant);
    void *hookValue = nullptr;
    // Runs before the permission is asked, so it also sees deletes that are then refused; for
    // those the after hook is not called.
    if (hooks != nullptr && hooks->before_delete_datawriter != nullptr) {
        hookValue = hooks->before_delete_datawriter(self, writer, hooks->hook_data);
    }
    const DDS_ReturnCode_t permission = DDS_Publisher_get_delete_datawriter_permissionI(self, writer);
    if (permission != DDS_RETCODE_OK) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "writer");
        return permission;
    }
    // The last point at which the listener can still read the writer, and reached only once the
    // delete is permitted.
    DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, datawriter_delete_before, writer);
    // The record goes with the presentation writer: the name is kept for the progress line.
    char topicName[256];
    // Longer names are cut to fit: a name of 300 characters is kept as its first 255 plus the
    // terminator. Only the log line uses the copy.
    std::snprintf(topicName, sizeof(topicName), "%s",
                  DDS_TopicDescription_get_name(DDS_Topic_as_topicdescriptionI(writer->topic)));
    const DDS_ReturnCode_t result = DDS_DataWriter_destroyI(writer);
    if (result != DDS_RETCODE_OK) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "writer");
    } else {
        DDSPublisher_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_LOG_DELETED_WRITER_s, topicName);
    }
    // Called for a failed destruction as well, with its result. After a successful one the writer
    // pointer serves only as an identity and must not be read.
    if (hooks != nullptr && hooks->after_delete_datawriter != nullptr) {
        hooks->after_delete_datawriter(self, writer, result, hookValue, hooks->hook_data);
    }
    return result;
}

// Returns the publisher's writer for a topic name, or null. Finding none is not logged, while a
// bad argument or an illegal call is, so the log tells those nulls apart.
DDS_DataWriter *DDS_Publisher_lookup_datawriter(DDS_Publisher *self, const char *topic_name) {
    static const char *const METHOD_NAME = "DDS_Publisher_lookup_datawriter";
    if (self == nullptr || topic_name == nullptr) {
        DDSPublisherWriters_badParameter(METHOD_NAME, self == nullptr ? "self" : "topic_name");
        return nullptr;
    }
    DDS_DomainParticipant *participant = self->as_entity.participant;
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    if (!DDS_DomainParticipant_is_operation_legalI(participant, self->as_entity.exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, worker)) {
        DDSPublisher_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return nullptr;
    }
    DDS_EntityActivityGuard activity(&self->as_entity, worker, &DDS_ACTIVITY_LOOKUP_DW_s, 0, topic_name);
    PRESGroup *group = &self->presentation_group->head;
    // The search is confined to this publisher's group, so a writer on the same topic under
    // another publisher is not found.
    PRESLocalEndpoint *endpoint =
        PRESPsService_lookupEndpointFromGroup(group->service, group, topic_name, worker);
    // The cast relies on the endpoints of a publisher's group being writers; userObject leads back
    // from the presentation writer to the DDS one.
    return endpoint != nullptr
               ? static_cast<DDS_DataWriter *>(reinterpret_cast<PRESPsWriter *>(endpoint)->userObject)
               : nullptr;
}
