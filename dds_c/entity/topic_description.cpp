// The part that topics and content-filtered topics share: the names read from the presentation
// layer, the key kind and endpoint type name taken from the registered type plug-in.

#include "dds_c/entity/entity_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/types/dds_log.h"
#include "platform/log/advlog.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"
#include "wire/cdr/type_plugin.h"

#define DDSTopicDescription_logError(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)

namespace {

// Chooses which of the two names DDSTopicDescription_presentationName fetches, so both public
// getters share one set of checks.
enum class DDSTopicDescriptionName { TOPIC, TYPE };

// Asks the presentation object for the name at the time of the call. methodName is the public
// getter's name, so log entries point to the function the application called.
const char *DDSTopicDescription_presentationName(DDS_TopicDescription *self, DDSTopicDescriptionName which,
                                                 const char *methodName) {
    if (self == nullptr) {
        DDSTopicDescription_logError(methodName, &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(self->participant);
    // The kind decides what the void pointer really is. Casting before looking at it could treat a
    // content-filtered topic as a plain one.
    switch (self->_kind) {
        case DDS_TOPIC_DESCRIPTION_KIND_TOPIC: {
            PRESTopic *topic = static_cast<PRESTopic *>(self->presentation_topic);
            return which == DDSTopicDescriptionName::TOPIC ? PRESTopic_getTopicName(topic, worker)
                                                           : PRESTopic_getTypeName(topic, worker);
        }
        case DDS_TOPIC_DESCRIPTION_KIND_CONTENT_FILTERED: {
            PRESContentFilteredTopic *topic =
                static_cast<PRESContentFilteredTopic *>(self->presentation_topic);
            return which == DDSTopicDescriptionName::TOPIC
                       ? PRESContentFilteredTopic_getTopicName(topic, worker)
                       : PRESContentFilteredTopic_getTypeName(topic, worker);
        }
        // With another kind the type behind the pointer is unknown, so it is not touched.
        default:
            DDSTopicDescription_logError(methodName, &DDS_LOG_BAD_PARAMETER_s, "self->_kind");
            return nullptr;
    }
}

}  // namespace

// Fills the part that is the same for both kinds of description. It returns nothing: a missing
// worker or plug-in is logged and ends the work early. The type must already be registered with
// the participant, since the plug-in is found by typeName.
void DDS_TopicDescription_initializeI(DDS_TopicDescription *description, DDS_DomainParticipant *participant,
                                      int32_t kind, const char *topicName, const char *typeName,
                                      void *presentationTopic, void *userObject) {
    static const char *const METHOD_NAME = "DDS_TopicDescription_initializeI";
    (void)topicName;  // read from the presentation topic whenever it is asked for
    // Set ahead of the lookups, so this field is filled even when one of them ends the function.
    description->presentation_topic = presentationTopic;
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    if (worker == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "worker");
        return;
    }
    // The plug-in is looked up once, here; the getters for key kind and endpoint type name then
    // answer from the stored values without needing a worker.
    PRESTypePlugin *plugin = PRESParticipant_lookupTypePlugin(
        DDS_DomainParticipant_get_presentation_participantI(participant), typeName, worker);
    if (plugin == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s,
                     "type plug-in");
        return;
    }
    // A plug-in without the function gives 0, the value that the QoS check in DDSTopicQos_check
    // treats as a type without a key.
    description->key_kind = plugin->getKeyKind != nullptr ? plugin->getKeyKind() : 0;
    description->endpoint_type_name = PRESTypePlugin_getTypeName(plugin);
    // A missing endpoint name does not stop the setup: it is printed, the remaining fields are
    // set, and DDS_TopicDescription_get_endpoint_type_name will return NULL.
    if (description->endpoint_type_name == nullptr) {
        QAVLog_print("%s: !get endpoint name for type %s\n", METHOD_NAME, typeName);
    }
    // From here on the name getters can work: they need the kind for the cast and the participant
    // for the worker.
    description->_kind = kind;
    description->participant = participant;
    description->user_object = userObject;
}

// Reads the kind directly, so the description must not be NULL, unlike in the public getters
// below.
DDS_Boolean DDS_TopicDescription_is_content_filteredI(const DDS_TopicDescription *description) {
    return description->_kind == DDS_TOPIC_DESCRIPTION_KIND_CONTENT_FILTERED ? DDS_BOOLEAN_TRUE
                                                                             : DDS_BOOLEAN_FALSE;
}

// NULL is returned for a NULL description or an unknown kind, so callers that pass the name on
// should expect it.
const char *DDS_TopicDescription_get_name(DDS_TopicDescription *self) {
    return DDSTopicDescription_presentationName(self, DDSTopicDescriptionName::TOPIC,
                                                "DDS_TopicDescription_get_name");
}

// For a content-filtered topic the name comes from the filtered topic's own presentation object,
// as it does for the topic name.
const char *DDS_TopicDescription_get_type_name(DDS_TopicDescription *self) {
    return DDSTopicDescription_presentationName(self, DDSTopicDescriptionName::TYPE,
                                                "DDS_TopicDescription_get_type_name");
}

// This is the plug-in's name for the type, stored at initialization; it can be NULL even for a
// valid description.
const char *DDS_TopicDescription_get_endpoint_type_name(DDS_TopicDescription *self) {
    if (self == nullptr) {
        DDSTopicDescription_logError("DDS_TopicDescription_get_endpoint_type_name", &DDS_LOG_BAD_PARAMETER_s,
                                     "self");
        return nullptr;
    }
    return self->endpoint_type_name;
}

// Both NULL cases give DDS_RETCODE_ERROR, although the log calls them bad parameters. On failure
// *key_kind keeps its old value, so the caller has to look at the return code first.
DDS_ReturnCode_t DDS_TopicDescription_get_key_kind(DDS_TopicDescription *self, DDS_Long *key_kind) {
    static const char *const METHOD_NAME = "DDS_TopicDescription_get_key_kind";
    if (self == nullptr) {
        DDSTopicDescription_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_ERROR;
    }
    if (key_kind == nullptr) {
        DDSTopicDescription_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "key_kind");
        return DDS_RETCODE_ERROR;
    }
    *key_kind = self->key_kind;
    return DDS_RETCODE_OK;
}

// Hands out the stored pointer; nothing is looked up or locked.
DDS_DomainParticipant *DDS_TopicDescription_get_participant(DDS_TopicDescription *self) {
    if (self == nullptr) {
        DDSTopicDescription_logError("DDS_TopicDescription_get_participant", &DDS_LOG_BAD_PARAMETER_s,
                                     "self");
        return nullptr;
    }
    return self->participant;
}

// Puts the topic's name into the worker's logging context until
// DDS_TopicDescription_pop_activity_contextI takes it out. Call the two in pairs with the same
// context.
void DDS_TopicDescription_push_activity_contextI(DDS_TopicDescription *description, REDAWorker *context) {
    if (context != nullptr) {
        ADVLOGLogger_enterContext(context, &DDS_ACTIVITY_TOPIC_s, 0,
                                  DDS_TopicDescription_get_name(description));
    }
}

// NULL is ignored, as in the push, so a caller without a context can run both calls
// unconditionally.
void DDS_TopicDescription_pop_activity_contextI(REDAWorker *context) {
    if (context != nullptr) {
        ADVLOGLogger_leaveContext(context, &DDS_ACTIVITY_TOPIC_s);
    }
}
