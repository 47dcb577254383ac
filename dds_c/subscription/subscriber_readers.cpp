// A subscriber's readers: creating them (user readers and, on the built-in subscriber, the
// built-in topics' readers on demand), finding them, listing them, deleting them all, notifying
// them, access scopes, and the subscriber's listener.

#include <cstddef>

#include "dds_c/entity/content_filtered_topic_impl.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_monitoring.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/qos/topic_qos_presentation.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/data_reader_internal.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/builtin_topics.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_group_access.h"

// Logs under the data reader submodule's mask rather than one of the subscriber's own, so the
// setting that governs data reader messages also governs what these subscriber functions report.
#define DDSSubscriber_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, level, method, __VA_ARGS__)

const DDS_DataReaderQos DDS_DATAREADER_QOS_USE_TOPIC_QOS_RECORD = {};
const QAVLogMessageTemplate DDS_SUBSCRIBER_LOG_CREATED_READER_s = {0x020F0018, "created reader: topic=%s\n"};
const QAVLogMessageTemplate DDS_SUBSCRIBER_LOG_ASSOCIATE_FAILURE = {
    0x020F001A, "ERROR: Failed to associate reader and content filtered topic\n"};
const QAVLogMessageTemplate DDS_SUBSCRIBER_LOG_UNSUPPORTED = {0x020F0026, "unsupported\n"};
// Serves both a failed entry into an exclusive area and a failed exit from it; the text argument
// says whose area it was.
const QAVLogMessageTemplate DDS_SUBSCRIBER_LOG_WORKER_EA_s = {0x02048000, "worker %s !EA\n"};

namespace {

// Falls back to the factory singleton when the subscriber has no factory attached, so the hook
// record is asked of a factory in both cases. DDSSubscriber_createReader reads the record's
// members without a NULL test and so relies on getting one.
const DDS_EntityHookRecord *DDSSubscriber_hooks(DDS_Subscriber *subscriber) {
    DDS_DomainParticipantFactory *factory = DDS_Entity_get_participant_factoryI(&subscriber->as_entity);
    return DDS_DomainParticipantFactory_get_participant_listener(
        factory != nullptr ? factory : DDS_DomainParticipantFactory_get_instance());
}

// The topic a description stands for: itself, or a content-filtered topic's related topic; NULL
// for any other description.
DDS_Topic *DDSSubscriber_topicOf(DDS_TopicDescription *description) {
    // The kind must be tested before stepping back from the embedded description to its container:
    // each container has its own offset, and the wrong one would yield a pointer to no topic at
    // all.
    if (description->_kind == DDS_TOPIC_DESCRIPTION_KIND_TOPIC) {
        return reinterpret_cast<DDS_Topic *>(reinterpret_cast<char *>(description) -
                                             offsetof(DDS_TopicImpl, description));
    }
    if (description->_kind == DDS_TOPIC_DESCRIPTION_KIND_CONTENT_FILTERED) {
        auto *filtered = reinterpret_cast<DDS_ContentFilteredTopic *>(
            reinterpret_cast<char *>(description) - offsetof(DDS_ContentFilteredTopicImpl, description));
        // QoS, participant and enabled state are then checked on the related topic, while callers
        // keep the original description for its name and its filter.
        return filtered->related_topic;
    }
    return nullptr;
}

// The topic's QoS, read from its presentation topic.
DDS_ReturnCode_t DDSSubscriber_topicQos(DDS_Topic *topic, DDS_TopicQos *qos) {
    PRESTopicProperty property = {};
    // On this failure qos is left exactly as the caller initialized it, so the caller can and must
    // still finalize it.
    if (!PRESTopic_getProperty(static_cast<PRESTopic *>(topic->description.presentation_topic), &property,
                               DDS_DomainEntity_get_workerI(&topic->entity))) {
        return DDS_RETCODE_ERROR;
    }
    return DDS_TopicQos_from_presentation_qos(qos, &property);
}

// Asks the participant whether the calling worker may act at this moment. With participantLevel
// true the question is put at participant level and no area is passed, which is the form creation
// uses; with false it is put for the subscriber's own exclusive area, which is the form lookup
// uses. A refusal is logged here under the caller's method name, so callers simply return.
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

// Steps 2 to 5 of creating a reader: the QoS the reader gets into local. OK to go on.
DDS_ReturnCode_t DDSSubscriber_resolveReaderQos(DDS_Subscriber *self, DDS_TopicDescription *description,
                                                DDS_Topic *topic, const DDS_DataReaderQos *qos,
                                                DDS_DataReaderQos *local, const char *methodName) {
    // The default QoS depends on a topic name only when it comes from a profile; otherwise NULL is
    // passed. For a content-filtered topic this is the filtered topic's own name, not that of its
    // related topic.
    const char *topicName =
        self->default_datareader_qos_from_profile ? DDS_TopicDescription_get_name(description) : nullptr;
    // The special values are recognised by address, not by content: a caller's record that happens
    // to hold the same settings takes the copy branch. Both special values start from the
    // subscriber's default, because the topic's QoS is merged over it further down.
    if (qos == DDS_DATAREADER_QOS_DEFAULT || qos == DDS_DATAREADER_QOS_USE_TOPIC_QOS) {
        if (DDS_Subscriber_get_default_datareader_qos_w_topic_name(self, local, topicName) !=
            DDS_RETCODE_OK) {
            DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s,
                              "default datareader qos");
            return DDS_RETCODE_ERROR;
        }
    } else if (DDS_DataReaderQos_copy(local, qos) != DDS_RETCODE_OK) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_COPY_FAILURE_s, "qos");
        return DDS_RETCODE_ERROR;
    }
    // Runs after the default is in local, since the topic's policies are laid over it. Policies
    // that a topic does not have, such as the time-based filter, keep the subscriber's default.
    if (qos == DDS_DATAREADER_QOS_USE_TOPIC_QOS) {
        DDS_TopicQos topicQos = DDS_TopicQos_INITIALIZER;
        const DDS_ReturnCode_t read = DDSSubscriber_topicQos(topic, &topicQos);
        if (read == DDS_RETCODE_OK) {
            DDS_DataReaderQos_copy_from_topic_qosI(local, &topicQos);
        }
        // Finalized before the result is examined, so the failing path releases it as well.
        DDS_TopicQos_finalize(&topicQos);
        if (read != DDS_RETCODE_OK) {
            DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s, "topic qos");
            return read;
        }
    }
    const DDS_DomainParticipantResourceLimitsQosPolicy limits =
        DDS_DataReader_participant_limitsI(self->as_entity.participant);
    // Judged on the merged result, because default and topic policies that are each consistent
    // alone can conflict once combined. The participant's resource limits take part in the check.
    if (!DDS_DataReaderQos_is_consistentI(local, &limits)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_INCONSISTENT_QOS);
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    return DDS_RETCODE_OK;
}

// Steps 7 to 9: the topic belongs here and may be used now.
bool DDSSubscriber_admitTopic(DDS_Subscriber *self, DDS_Topic *topic, const char *methodName) {
    // For a filtered topic this examines the related topic. Both entities must hold the very same
    // participant; an equal domain is not enough.
    if (topic->entity.participant != self->as_entity.participant) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s,
                          "topic (different participant)");
        return false;
    }
    // An enabled subscriber takes only an enabled topic. A subscriber that is still disabled
    // accepts the topic in either state, since its new reader need not work yet.
    if (DDS_Entity_is_enabledI(&self->as_entity) && !DDS_Entity_is_enabledI(&topic->entity)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_ENTITY_LOG_PARENT_NOT_ENABLED_s, "topic");
        return false;
    }
    return DDSSubscriber_legal(self, true, methodName);
}

// Expects a QoS already resolved and checked and a topic already admitted. The order is before
// hook, creation, filter, after hook, monitoring. If creation fails the function returns NULL at
// once, and neither the after hook nor monitoring hears of it.
DDS_DataReader *DDSSubscriber_createReader(DDS_Subscriber *self, DDS_Boolean *need_enable,
                                           DDS_TopicDescription *description, DDS_Topic *topic,
                                           const DDS_DataReaderQos *qos,
                                           const DDS_DataReaderListener *listener, DDS_StatusMask mask,
                                           const char *methodName) {
    const DDS_EntityHookRecord *hooks = DDSSubscriber_hooks(self);
    void *beforeValue = nullptr;
    if (hooks->before_create_datareader != nullptr) {
        // Whatever this hook returns is handed to the after hook, so the pair can carry state
        // across the creation. It stays NULL when there is no before hook.
        beforeValue =
            hooks->before_create_datareader(self, description, qos, listener, mask, hooks->hook_data);
    }
    // Built on the real topic's description even when the caller passed a filtered one; the filter
    // is added to the finished reader afterwards.
    DDS_DataReader *reader = DDS_DataReader_createI(need_enable, self, &topic->description, qos, listener,
                                                    mask, 0, self->monitoring_listener);
    if (reader == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_CREATE_FAILURE_s, "reader");
        return nullptr;
    }
    if (description->_kind == DDS_TOPIC_DESCRIPTION_KIND_CONTENT_FILTERED) {
        // Without its filter the reader still receives every sample of the related topic: kept.
        if (DDS_ContentFilteredTopic_associate_readerI(self, description,
                                                       &reader->presentation_reader->head)) {
            DDSSubscriber_log(QAVLog_LEVEL_ERROR, methodName, &DDS_SUBSCRIBER_LOG_ASSOCIATE_FAILURE);
        }
        // Done whether or not the filter was attached, so the reader is tied to the description
        // the application asked for rather than to the related topic.
        DDS_DataReader_set_topicdescriptionI(reader, description);
    }
    // Called after the description has been replaced, so the hook sees the reader in the state the
    // application will get it.
    if (hooks->after_create_datareader != nullptr) {
        hooks->after_create_datareader(reader, beforeValue, hooks->hook_data);
    }
    DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, datareader_create_after, reader);
    DDSSubscriber_log(QAVLog_LEVEL_LOCAL, methodName, &DDS_SUBSCRIBER_LOG_CREATED_READER_s,
                      DDS_TopicDescription_get_name(&topic->description));
    return reader;
}

}  // namespace

// Creates the reader but leaves enabling to the caller, who learns through need_enable whether it
// is still due. Arguments, QoS and topic are checked in that order before anything is created, and
// a failure at any of these stages gives NULL.
DDS_DataReader *DDS_Subscriber_create_datareader_disabledI(DDS_Subscriber *self, DDS_Boolean *need_enable,
                                                           DDS_TopicDescription *topic,
                                                           const DDS_DataReaderQos *qos,
                                                           const DDS_DataReaderListener *listener,
                                                           DDS_StatusMask mask) {
    static const char *const METHOD_NAME = "DDS_Subscriber_create_datareader_disabledI";
    // Cleared before the arguments are checked, so a failed call does not leave an old value that
    // looks like a request to enable.
    if (need_enable != nullptr) {
        *need_enable = DDS_BOOLEAN_FALSE;
    }
    // The first failing test wins: with both self and topic NULL, the message names self.
    const char *bad = self == nullptr                                       ? "self"
                      : topic == nullptr                                    ? "topic"
                      : qos == nullptr                                      ? "qos"
                      : !DDS_DataReaderListener_check_maskI(listener, mask) ? "listener"
                                                                            : nullptr;
    if (bad != nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, bad);
        return nullptr;
    }
    DDS_Topic *readerTopic = DDSSubscriber_topicOf(topic);
    if (readerTopic == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_SUBSCRIBER_LOG_UNSUPPORTED);
        return nullptr;
    }
    // Initialized before the first step that can fail, so the single finalize at the end is valid
    // on each path. The && keeps the topic checks from running when the QoS was refused.
    DDS_DataReaderQos local = DDS_DataReaderQos_INITIALIZER;
    DDS_DataReader *reader = nullptr;
    if (DDSSubscriber_resolveReaderQos(self, topic, readerTopic, qos, &local, METHOD_NAME) ==
            DDS_RETCODE_OK &&
        DDSSubscriber_admitTopic(self, readerTopic, METHOD_NAME)) {
        reader = DDSSubscriber_createReader(self, need_enable, topic, readerTopic, &local, listener, mask,
                                            METHOD_NAME);
    }
    // The reader was created from this temporary QoS, which is released on success and failure
    // alike.
    DDS_DataReaderQos_finalize(&local);
    return reader;
}

// Creation and enabling in one call. A caller gets either a reader that needs no further enabling
// now or NULL.
DDS_DataReader *DDS_Subscriber_create_datareader(DDS_Subscriber *self, DDS_TopicDescription *topic,
                                                 const DDS_DataReaderQos *qos,
                                                 const DDS_DataReaderListener *listener,
                                                 DDS_StatusMask mask) {
    DDS_Boolean needEnable = DDS_BOOLEAN_FALSE;
    DDS_DataReader *reader =
        DDS_Subscriber_create_datareader_disabledI(self, &needEnable, topic, qos, listener, mask);
    // needEnable staying false is not an error: the reader is then returned without being enabled
    // here.
    if (reader != nullptr && needEnable && DDS_Entity_enable(&reader->as_entity) != DDS_RETCODE_OK) {
        // A reader that could not be enabled is deleted again, so the caller is not left with one
        // it has no pointer to.
        DDS_Subscriber_delete_datareader(self, reader);
        return nullptr;
    }
    return reader;
}

// ---- built-in readers ----

DDS_DataReader *DDS_Subscriber_create_builtin_datareader_disabledI(DDS_DomainParticipant *participant,
                                                                   const char *topic_name,
                                                                   DDS_Subscriber *self,
                                                                   DDS_Boolean *need_enable,
                                                                   DDS_TopicDescription *topic) {
    static const char *const METHOD_NAME = "DDS_Subscriber_create_builtin_datareader_disabledI";
    if (self == nullptr || topic == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                          self == nullptr ? "self" : "topicDescription");
        return nullptr;
    }
    DDS_Topic *builtinTopic = DDSSubscriber_topicOf(topic);
    if (builtinTopic == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_SUBSCRIBER_LOG_UNSUPPORTED);
        return nullptr;
    }
    // The same rule as for user readers, so the built-in topic has to be enabled before this call
    // when the subscriber already is.
    if (DDS_Entity_is_enabledI(&self->as_entity) && !DDS_Entity_is_enabledI(&builtinTopic->entity)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_ENTITY_LOG_PARENT_NOT_ENABLED_s, "topic");
        return nullptr;
    }
    if (!DDSSubscriber_legal(self, true, METHOD_NAME)) {
        return nullptr;
    }
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    DDS_DataReader *reader = nullptr;
    // A failure here falls through to the shared finalize with reader still NULL.
    if (!DDS_DomainParticipant_get_default_builtin_datareader_qosI(participant, &qos, topic_name)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "built-in reader QoS");
    } else {
        constexpr int32_t DDS_BUILTIN_READER_KIND = 0x3d;
        // No listener, an empty mask and no monitoring listener. The kind argument, which is 0 for
        // user readers, marks this one as built-in.
        reader = DDS_DataReader_createI(need_enable, self, topic, &qos, nullptr, 0, DDS_BUILTIN_READER_KIND,
                                        nullptr);
        if (reader == nullptr) {
            DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "built-in reader");
        } else {
            // Enters the reader in the participant's built-in table under its topic name. Lookups
            // read that table, so without this step the next one would miss the reader and try to
            // make another.
            DDS_Builtin_set_datareaderI(DDS_DomainParticipant_get_builtinI(participant), topic_name, reader);
            DDSSubscriber_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_SUBSCRIBER_LOG_CREATED_READER_s,
                              topic_name);
        }
    }
    DDS_DataReaderQos_finalize(&qos);
    return reader;
}

namespace {

// Makes the built-in reader of name under the subscriber's area, unless another thread did.
DDS_DataReader *DDSSubscriber_makeBuiltinReader(DDS_Subscriber *self, DDS_Boolean *created,
                                                DDS_Boolean *need_enable, DDS_TopicDescription *topic,
                                                const char *name) {
    // Messages carry the name of the lookup function, through which this helper is reached.
    static const char *const METHOD_NAME = "DDS_Subscriber_lookup_datareaderI";
    DDS_DomainParticipant *participant = self->as_entity.participant;
    REDAWorker *worker = DDS_DomainEntity_get_workerI(&self->as_entity);
    // Holding the area makes the second lookup and the creation one step as far as other threads
    // are concerned.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, self->as_entity.exclusive_area)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_SUBSCRIBER_LOG_WORKER_EA_s,
                          "builtin subscriber EA");
        return nullptr;
    }
    DDS_Builtin *builtin = DDS_DomainParticipant_get_builtinI(participant);
    // Looked up again because two threads can both have missed before either entered the area. The
    // second one then finds the first one's reader, and its created and need_enable outputs stay
    // false.
    DDS_DataReader *reader = DDS_Builtin_lookup_datareaderI(builtin, name);
    if (reader == nullptr) {
        // A local flag, so the caller may pass NULL for need_enable and the output is written only
        // for a reader that was really made.
        DDS_Boolean enable = DDS_BOOLEAN_FALSE;
        reader = DDS_Subscriber_create_builtin_datareader_disabledI(participant, name, self, &enable, topic);
        if (reader != nullptr) {
            if (created != nullptr) {
                *created = DDS_BOOLEAN_TRUE;
            }
            if (need_enable != nullptr) {
                *need_enable = enable;
            }
            // A failed registration is logged but does not undo the creation; the reader is still
            // returned.
            if (!DDS_DomainParticipant_register_builtin_readerI(participant, reader)) {
                DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s,
                                  "register built-in reader");
            }
        } else {
            DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "built-in reader");
        }
    }
    // Once the area has been entered there is no early return above, so this exit is reached
    // whether a reader was found, made or refused.
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, self->as_entity.exclusive_area)) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_SUBSCRIBER_LOG_WORKER_EA_s,
                          "builtin subscriber EA");
    }
    return reader;
}

}  // namespace

// Takes one of two routes. A built-in topic name on the built-in subscriber is served from the
// participant's table and may create the reader; anything else asks the presentation layer for an
// existing endpoint and creates nothing. When created comes back true, enabling the reader is left
// to the caller.
DDS_DataReader *DDS_Subscriber_lookup_datareaderI(DDS_Subscriber *self, DDS_Boolean *created,
                                                  DDS_Boolean *need_enable,
                                                  DDS_TopicDescription *builtin_topic,
                                                  const char *topic_name) {
    static const char *const METHOD_NAME = "DDS_Subscriber_lookup_datareaderI";
    if (self == nullptr || topic_name == nullptr) {
        DDSSubscriber_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                          self == nullptr ? "self" : "topic_name");
        return nullptr;
    }
    if (!DDSSubscriber_legal(self, false, METHOD_NAME)) {
        return nullptr;
    }
    // Cleared only after the checks, so a refused call leaves the outputs as the caller set them.
    // Callers should therefore start them at false.
    if (created != nullptr) {
        *created = DDS_BOOLEAN_FALSE;
    }
    if (need_enable != nullptr) {
        *need_enable = DDS_BOOLEAN_FALSE;
    }
    DDS_DomainParticipant *participant = self->as_entity.participant;
    if (DDS_DomainParticipant_is_builtin_subscriberI(participant, self) &&
        DDS_Builtin_is_builtin_topicI(topic_name)) {
        DDS_DataReader *reader =
            DDS_Builtin_lookup_datareaderI(DDS_DomainParticipant_get_builtinI(participant), topic_name);
        // A NULL builtin_topic turns the call into a pure search: an absent reader then gives NULL
        // instead of being made.
        if (reader != nullptr || builtin_topic == nullptr) {
            return reader;
        }
        return DDSSubscriber_makeBuiltinReader(self, created, need_enable, builtin_topic, topic_name);
    }
    PRESLocalEndpoint *endpoint = PRESPsService_lookupEndpointFromGroup(
        self->presentation_group->head.service, &self->presentation_group->head, topic_name,
        DDS_DomainEntity_get_workerI(&self->as_entity));
    // The endpoint's user object is the C reader wrapped around it. No endpoint for this topic in
    // the group simply means NULL, without a log message.
    return endpoint != nullptr ? static_cast<DDS_DataReader *>(PRESEntity_getUserObject(endpoint)) : nullptr;
}

namespace {

// The built-in topic of that name, made and enabled on first demand.
DDS_TopicDescription *DDSSubscriber_builtinTopic(DDS_DomainParticipant *participant, const char *name) {
    DDS_Topic *topic = DDS_Builtin_lookup_topicI(DDS_DomainParticipant_get_builtinI(participant), name);
    if (topic == nullptr) {
        DDS_Boolean enable = DDS_BOOLEAN_FALSE;
        topic = DDS_DomainParticipant_create_builtin_topic_disabledI(participant, name, &enable);
        // Only a topic made by this call is enabled here. If that fails NULL is returned, and the
        // lookup that follows can still find an existing reader but will not create one.
        if (topic != nullptr && enable && DDS_Entity_enable(&topic->entity) != DDS_RETCODE_OK) {
            return nullptr;
        }
    }
    return topic != nullptr ? &topic->description : nullptr;
}

}  // namespace

// Enables the subscriber only if this very call created it and enabling is due. When enabling
// fails the caller gets NULL.
DDS_Subscriber *DDS_DomainParticipant_get_builtin_subscriber(DDS_DomainParticipant *self) {
    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_Boolean needEnable = DDS_BOOLEAN_FALSE;
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_get_builtin_subscriberI(self, &created, &needEnable, DDS_BOOLEAN_TRUE);
    if (subscriber != nullptr && created && needEnable &&
        DDS_Entity_enable(&subscriber->as_entity) != DDS_RETCODE_OK) {
        return nullptr;
    }
    return subscriber;
}

// Works in three steps: prepare the built-in topic, look up or create the reader, then enable it.
// The topic comes first because an enabled subscriber refuses a disabled topic. A NULL self or
// name skips the first step and is reported by the inner lookup.
DDS_DataReader *DDS_Subscriber_lookup_datareader(DDS_Subscriber *self, const char *topic_name) {
    DDS_TopicDescription *builtinTopic = nullptr;
    if (self != nullptr && topic_name != nullptr && DDS_Builtin_is_builtin_topicI(topic_name) &&
        DDS_DomainParticipant_is_builtin_subscriberI(self->as_entity.participant, self)) {
        builtinTopic = DDSSubscriber_builtinTopic(self->as_entity.participant, topic_name);
    }
    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_Boolean needEnable = DDS_BOOLEAN_FALSE;
    DDS_DataReader *reader =
        DDS_Subscriber_lookup_datareaderI(self, &created, &needEnable, builtinTopic, topic_name);
    // Reached after the exclusive area has been left. A thread that found the reader already made
    // has created false and leaves enabling to the thread that made it.
    if (reader != nullptr && created && needEnable) {
        DDS_Entity_enable(&reader->as_entity);
    }
    return reader;
}
