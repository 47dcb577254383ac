// A topic's QoS: read back from the presentation topic over the participant's default for its
// name, changed with the immutable and keyless checks first, and taken from a profile of the
// factory's loaded documents.

#include <cstring>

#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/participant/xml_configuration_services.h"
#include "dds_c/qos/topic_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/topic.h"

// The one parameter is the name of the policy; DDSTopicQos_check fills in vendor_specific_entity.
const QAVLogMessageTemplate DDS_TOPIC_LOG_IMMUTABLE_s = {0x020F2101,
                                                         "ERROR: Trying to change immutable policy %s\n"};

#define DDSTopicQos_log(level, method, ...) DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, level, method, __VA_ARGS__)

namespace {

PRESTopic *DDSTopicQos_presentationTopic(DDS_Topic *topic) {
    return static_cast<PRESTopic *>(topic->description.presentation_topic);
}

// The worker belongs to the calling thread's use of the participant, so it is fetched for the call
// at hand and not stored in the topic.
REDAWorker *DDSTopicQos_worker(DDS_Topic *topic) {
    return DDS_DomainParticipant_get_workerI(topic->entity.participant);
}

// A topic QoS that is finalized on leaving.
struct DDSTopicQosLocal {
    // Initializing in the constructor and finalizing in the destructor covers the early returns of
    // the functions that use it; no exit has to remember the cleanup.
    DDSTopicQosLocal() { DDS_TopicQos_initialize(&qos); }
    ~DDSTopicQosLocal() { DDS_TopicQos_finalize(&qos); }
    // Copying is ruled out because two objects would then finalize the same sequences and strings.
    DDSTopicQosLocal(const DDSTopicQosLocal &) = delete;
    DDSTopicQosLocal &operator=(const DDSTopicQosLocal &) = delete;
    DDS_TopicQos qos;
};

// Builds just enough of the participant's limits for the consistency check: the topic data length
// is real, the other fields are zero. A check that came to depend on another limit would need it
// filled in here.
DDS_DomainParticipantResourceLimitsQosPolicy DDSTopicQos_limits(const DDS_DomainParticipant *participant) {
    DDS_DomainParticipantResourceLimitsQosPolicy limits = DDS_DomainParticipantResourceLimitsQosPolicy{};
    limits.topic_data_max_length = participant->topic_data_max_length;
    return limits;
}

// Steps 2 to 6 of a change: the checks that need no lock, in their order. OK, or the code to
// return (logged).
DDS_ReturnCode_t DDSTopicQos_check(DDS_Topic *topic, const DDS_TopicQos *requested, DDSTopicQosLocal *local,
                                   const DDS_TopicQos **qos, const char *method) {
    // The sentinel's own vendor flag (FALSE) is what a default asks for.
    if ((requested->protocol.vendor_specific_entity ? 1 : 0) != (topic->vendor_specific_entity ? 1 : 0)) {
        // The flag was fixed when the topic was made, so asking for the other value is refused
        // before any other work.
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, method, &DDS_TOPIC_LOG_IMMUTABLE_s, "vendor_specific_entity");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    *qos = requested;
    // The default is recognized by its address, not its contents: a caller's QoS with equal values
    // is taken as an ordinary request.
    if (requested == DDS_TOPIC_QOS_DEFAULT) {
        // The default is looked up under the topic's own name and written to the caller's local.
        // *qos then points into that local, so it must live until the change has been applied.
        const DDS_ReturnCode_t result = DDS_DomainParticipant_get_default_topic_qos_w_topic_name(
            topic->entity.participant, &local->qos, DDS_TopicDescription_get_name(&topic->description));
        if (result != DDS_RETCODE_OK) {
            DDSTopicQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_s, "default topic qos");
            return result;
        }
        *qos = &local->qos;
    }
    // The check runs on the effective QoS, so a participant default is tested in the same way as
    // one the caller wrote.
    const DDS_DomainParticipantResourceLimitsQosPolicy limits = DDSTopicQos_limits(topic->entity.participant);
    if (!DDS_TopicQos_is_consistentI(*qos, &limits)) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_INCONSISTENT_QOS);
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    // The key kind comes from the type plug-in by way of the description; 0 means that the type
    // has no key.
    DDS_Long keyKind = 0;
    const DDS_ReturnCode_t result = DDS_TopicDescription_get_key_kind(&topic->description, &keyKind);
    if (result != DDS_RETCODE_OK) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_s, "key kind");
        return result;
    }
    // Without a key there is one instance: its share of the samples is all of them.
    const DDS_ResourceLimitsQosPolicy &limitsQos = (*qos)->resource_limits;
    // For a keyless type with max_samples 100, a per-instance limit of 100 or unlimited passes,
    // while 10 is refused, as the single instance could then not use the other 90. For a type with
    // a key this test is skipped.
    if (keyKind == 0 && limitsQos.max_samples_per_instance != DDS_LENGTH_UNLIMITED &&
        limitsQos.max_samples_per_instance != limitsQos.max_samples) {
        // The warning names the two policies that disagree; the error after it is the same one the
        // general check gives.
        DDSTopicQos_log(QAVLog_LEVEL_WARNING, method, &DDS_LOG_INCONSISTENT_POLICIES_ss, "max_samples",
                        "max_samples_per_instance");
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_INCONSISTENT_QOS);
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    return DDS_RETCODE_OK;
}

// Steps 7 to 9: legality, conversion and the presentation topic's change.
DDS_ReturnCode_t DDSTopicQos_apply(DDS_Topic *topic, const DDS_TopicQos *qos, bool *applied,
                                   const char *method) {
    // Nothing has been changed up to the call of PRESTopic_setTopicProperty; the two earlier exits
    // leave *applied as the caller set it.
    DDS_DomainParticipant *participant = topic->entity.participant;
    REDAWorker *worker = DDSTopicQos_worker(topic);
    // Asked without an exclusive area and with TRUE, as in DDS_Topic_enable; the reading calls
    // pass the entity's area and FALSE.
    if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, nullptr, worker)) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // The property begins as the defaults, and the conversion writes the requested QoS over them.
    PRESTopicProperty property = PRES_TOPIC_PROPERTY_DEFAULT;
    // The conversion only reads the QoS; the topic data view points into it during the change.
    const DDS_ReturnCode_t converted = DDS_TopicQos_to_presentation_qos(
        const_cast<DDS_TopicQos *>(qos),
        qos->protocol.vendor_specific_entity ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, &property);
    if (converted != DDS_RETCODE_OK) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_FAILURE_s, "interpret topic QoS");
        return converted;
    }
    *applied = true;
    // *applied is already true at this point, so it means that the change was attempted, not that
    // it succeeded. DDS_Topic_set_qos relies on this to run its after hook for a refused change
    // too.
    int32_t failReason = PRES_RETCODE_OK;
    if (!PRESTopic_setTopicProperty(DDSTopicQos_presentationTopic(topic), &failReason, &property, worker)) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_SET_FAILURE_s, "topic QoS");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

// The QoS an element of the loaded documents gives a topic of that name; NULL when none.
const DDS_TopicQos *DDSTopicQos_fromElement(QAVXMLObject *element, const char *topicName,
                                            DDSTopicQosLocal *local) {
    // The document is reached through a table of functions, so this code does not need the types
    // behind its elements.
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    const char *tag = xml->get_tag_name(element);
    // The tag decides how the QoS is found: a profile is searched by topic name, a single
    // topic_qos element is taken as it is, and another element falls back to the built-in
    // defaults.
    if (strcmp(tag, "qos_profile") == 0) {
        DDS_Boolean usedDefault = DDS_BOOLEAN_FALSE;
        // usedDefault tells whether the profile had nothing specific for this name. If so, the
        // second query without a name replaces the first result.
        const DDS_TopicQos *qos = xml->profile_get_topic_qos(element, &usedDefault, topicName);
        // Nothing for that name: what the profile gives every topic.
        return usedDefault ? xml->profile_get_topic_qos(element, nullptr, nullptr) : qos;
    }
    if (strcmp(tag, "topic_qos") == 0) {
        return xml->topic_qos_get_dds_qos(element);
    }
    // The defaults are written into the caller's local, so the returned pointer is valid only as
    // long as that local.
    DDS_TopicQos_get_defaultI(&local->qos);
    return &local->qos;
}

}  // namespace

// Built in layers: the participant's default for the topic's name comes first, the presentation
// topic's property goes over it, and the vendor flag comes from the record. Policies that the
// property does not carry therefore keep the default's value.
DDS_ReturnCode_t DDS_Topic_get_qosI(DDS_Topic *topic, DDS_TopicQos *qos, DDS_Boolean include_topic_data) {
    static const char *const METHOD_NAME = "DDS_Topic_get_qosI";
    DDS_DomainParticipant *participant = topic->entity.participant;
    // Has to run before the overlay; done later, it would overwrite the topic's real values with
    // the defaults.
    DDS_ReturnCode_t result = DDS_DomainParticipant_get_default_topic_qos_w_topic_name(
        participant, qos, DDS_TopicDescription_get_name(&topic->description));
    if (result != DDS_RETCODE_OK) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "default topic qos with topic name");
        return result;
    }
    PRESTopicProperty property = PRES_TOPIC_PROPERTY_DEFAULT;
    // Remembers a failure to prepare the topic data while the rest of the QoS is still read; it
    // becomes the return value at the end.
    DDS_ReturnCode_t kept = DDS_RETCODE_OK;
    // Prepares the property to receive topic data up to the participant's maximum length, so it
    // has to precede PRESTopic_getProperty. With include_topic_data FALSE the setup is skipped.
    if (include_topic_data &&
        DDS_TopicQos_setup_presentation_qosI(qos, &property, participant->topic_data_max_length) != 0) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "DDS_TopicQos");
        kept = DDS_RETCODE_ERROR;
    }
    if (!PRESTopic_getProperty(DDSTopicQos_presentationTopic(topic), &property, DDSTopicQos_worker(topic))) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "PRESTopicProperty");
        return DDS_RETCODE_ERROR;
    }
    result = DDS_TopicQos_from_presentation_qos(qos, &property);
    if (result != DDS_RETCODE_OK) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "DDS_TopicQos");
        return result;
    }
    // The record's value is used because it was fixed at creation, whatever the default QoS says.
    qos->protocol.vendor_specific_entity = topic->vendor_specific_entity;
    // OK, or the error kept from the topic data setup; in the latter case the other policies have
    // been filled in nevertheless.
    return kept;
}

DDS_ReturnCode_t DDS_Topic_get_qos(DDS_Topic *self, DDS_TopicQos *qos) {
    static const char *const METHOD_NAME = "DDS_Topic_get_qos";
    if (self == nullptr || qos == nullptr) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                        self == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Tested before the activity guard is set up and before the QoS is touched, so an illegal call
    // leaves the caller's structure unchanged.
    if (!DDS_DomainParticipant_is_operation_legalI(self->entity.participant, self->entity.exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, DDSTopicQos_worker(self))) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    DDS_ParticipantActivityGuard activity(self->entity.participant, &DDS_ACTIVITY_GET_QOS, nullptr,
                                          &self->description);
    // An application reading the QoS wants the topic data as well, hence TRUE.
    return DDS_Topic_get_qosI(self, qos, DDS_BOOLEAN_TRUE);
}

// The steps run in a fixed order: before hook, checks, conversion, presentation change, after
// hook, monitoring. The checks may replace the request by the default, so the later steps work on
// effective and not on qos.
DDS_ReturnCode_t DDS_Topic_set_qos(DDS_Topic *self, const DDS_TopicQos *qos) {
    static const char *const METHOD_NAME = "DDS_Topic_set_qos";
    // The callers of the API pass valid ones; a NULL is refused rather than followed.
    if (self == nullptr || qos == nullptr) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                        self == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_ParticipantActivityGuard activity(self->entity.participant, &DDS_ACTIVITY_SET_QOS, nullptr,
                                          &self->description);
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipant_get_entity_hooksI(self->entity.participant);
    // The hook sees the request as it was passed, before the checks and possibly still the default
    // sentinel. What it returns is handed to the after hook unchanged; without a hook that value
    // is NULL.
    void *beforeValue = hooks->before_topic_set_qos != nullptr
                            ? hooks->before_topic_set_qos(self, qos, hooks->hook_data)
                            : nullptr;
    // Declared here because effective may point into it until DDSTopicQos_apply has finished.
    DDSTopicQosLocal local;
    const DDS_TopicQos *effective = nullptr;
    DDS_ReturnCode_t result = DDSTopicQos_check(self, qos, &local, &effective, METHOD_NAME);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    bool applied = false;
    result = DDSTopicQos_apply(self, effective, &applied, METHOD_NAME);
    // An illegal operation or a failed conversion ends here: the presentation topic was not asked
    // to change, so neither the after hook nor monitoring is told.
    if (!applied) {
        return result;
    }
    // Runs for a refused change as well; the hook gets the result and can tell the two apart.
    if (hooks->after_topic_set_qos != nullptr) {
        hooks->after_topic_set_qos(self, result, beforeValue, hooks->hook_data);
    }
    // Monitoring, unlike the hook, hears of successful changes alone.
    if (result == DDS_RETCODE_OK) {
        DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, topic_set_qos_after,
                                                     &self->entity);
    }
    return result;
}

// Finds a QoS in the factory's loaded documents and passes it to DDS_Topic_set_qos, so the same
// checks, hooks and monitoring apply as for a QoS given directly.
DDS_ReturnCode_t DDS_Topic_set_qos_with_profile(DDS_Topic *self, const char *library_name,
                                                const char *profile_name) {
    static const char *const METHOD_NAME = "DDS_Topic_set_qos_with_profile";
    if (self == nullptr) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DomainParticipant *participant = self->entity.participant;
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipant_get_participant_factoryI(participant);
    // The lock covers the lookup and the use of what it finds, since the QoS may lie inside a
    // loaded document. From here on the branches must fall through to the unlock at the end
    // instead of returning.
    if (DDS_DomainParticipantFactory_lockI(factory) != 0) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "lock factory");
        return DDS_RETCODE_ERROR;
    }
    // Starts as an error, so the branches below that merely log give the caller a failure.
    DDS_ReturnCode_t result = DDS_RETCODE_ERROR;
    // Without a profile name the default profile and its library are taken as a pair: a
    // library_name the caller passed along with a NULL profile is replaced.
    if (profile_name == nullptr) {
        profile_name = DDS_DomainParticipant_get_default_profile(participant);
        library_name = DDS_DomainParticipant_get_default_profile_library(participant);
    }
    // Fills in the library for a profile that came without one, whether the caller named it or it
    // was the default.
    if (profile_name != nullptr && library_name == nullptr) {
        library_name = DDS_DomainParticipant_get_default_library(participant);
    }
    QAVXMLObject *element = nullptr;
    // Both names are needed for the lookup; the log says which is missing, with the profile named
    // first if both are.
    if (profile_name == nullptr || library_name == nullptr) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PROFILES_LOG_NOT_FOUND_s,
                        profile_name == nullptr ? "profile" : "library");
    } else if ((element = DDS_DomainParticipantFactory_lookup_library_elementI(factory, library_name,
                                                                               profile_name)) == nullptr) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PROFILES_LOG_PROFILE_NOT_FOUND_ss, library_name,
                        profile_name);
    } else {
        // Must outlive DDS_Topic_set_qos, because the QoS chosen for an element with another tag
        // lies in it.
        DDSTopicQosLocal local;
        // The topic's name is passed on so that a profile can give different topics different QoS.
        const DDS_TopicQos *qos =
            DDSTopicQos_fromElement(element, DDS_TopicDescription_get_name(&self->description), &local);
        if (qos == nullptr) {
            DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PROFILES_LOG_TEXT_s, "unexpected error");
        } else if ((result = DDS_Topic_set_qos(self, qos)) != DDS_RETCODE_OK) {
            DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "qos");
        }
    }
    // A failed unlock turns the answer into an error even when the QoS has already been changed.
    if (DDS_DomainParticipantFactory_unlockI(factory) != 0) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "unlock factory");
        return DDS_RETCODE_ERROR;
    }
    return result;
}
