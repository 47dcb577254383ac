// A topic's listener and inconsistent-topic status as the application reads and changes them,
// the narrowing of a description to its topic, and the accessors of the multi-topic record.

#include "dds_c/dds_string_seq.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/topic.h"

#define DDSTopicListener_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, level, method, __VA_ARGS__)

namespace {

// The cast relies on the argument being a real topic, whose description holds a PRESTopic and not
// a content-filtered one.
PRESTopic *DDSTopicListener_presentationTopic(DDS_Topic *topic) {
    return static_cast<PRESTopic *>(topic->description.presentation_topic);
}

}  // namespace

// Goes from a description to the record around it. The result is the same object, not a copy, and
// needs no release.
DDS_Topic *DDS_Topic_narrow(DDS_TopicDescription *self) {
    if (self == nullptr) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, "DDS_Topic_narrow", &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    // A description of another kind is an ordinary answer to the question, so NULL is returned
    // without a log entry.
    if (self->_kind != DDS_TOPIC_DESCRIPTION_KIND_TOPIC) {
        return nullptr;
    }
    // The kind check has to come first: a content-filtered description does not lie inside a
    // DDS_TopicImpl, and the subtraction would give a pointer to something else.
    return reinterpret_cast<DDS_Topic *>(reinterpret_cast<char *>(self) -
                                         offsetof(DDS_TopicImpl, description));
}

// The public form accepts NULL and passes it on; the inline DDS_Topic_as_entityI follows its
// argument unchecked.
DDS_Entity *DDS_Topic_as_entity(DDS_Topic *self) {
    return self != nullptr ? self->as_entity : nullptr;
}

DDS_TopicDescription *DDS_Topic_as_topicdescription(DDS_Topic *self) {
    return self != nullptr ? self->as_topicdescription : nullptr;
}

// Copies the application's own listener out of the record, not the forwarder that the presentation
// layer holds. Without a listener the caller gets both fields NULL and still DDS_RETCODE_OK.
DDS_ReturnCode_t DDS_Topic_get_listenerX(DDS_Topic *self, DDS_TopicListener *listener) {
    if (self == nullptr || listener == nullptr) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, "DDS_Topic_get_listenerX", &DDS_LOG_BAD_PARAMETER_s,
                             self == nullptr ? "self" : "listener");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *listener = self->listener;
    return DDS_RETCODE_OK;
}

// Two places have to change together: the presentation topic, which decides whether the forwarder
// is called and for which statuses, and the record, from which the forwarder takes the function. A
// NULL listener removes the present one.
DDS_ReturnCode_t DDS_Topic_set_listener(DDS_Topic *self, const DDS_TopicListener *listener,
                                        DDS_StatusMask mask) {
    static const char *const METHOD_NAME = "DDS_Topic_set_listener";
    // The callers of the API pass a topic; a NULL one is refused rather than followed.
    if (self == nullptr) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const uint32_t presentationMask = DDS_StatusMask_to_presentation_maskI(mask);
    // Names the topic and the activity for log entries until the function returns, including those
    // of the early exits below.
    DDS_ParticipantActivityGuard activity(self->entity.participant, &DDS_ACTIVITY_SET_LISTENER, nullptr,
                                          &self->description);
    // For example, a listener without on_inconsistent_topic is refused with the inconsistent-topic
    // bit in the mask, but accepted with mask 0.
    if (!DDS_TopicListener_check_maskI(listener, mask)) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "listener");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(self->entity.participant);
    // Asks whether this worker may enter the entity's exclusive area now; the check has to precede
    // the lock that follows.
    if (!DDS_DomainParticipant_is_operation_legalI(self->entity.participant, self->entity.exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, worker)) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // Held over both the presentation change and the record update, so two threads setting
    // listeners cannot mix one's mask with the other's functions.
    if (DDS_Entity_lockI(&self->entity) != DDS_RETCODE_OK) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_LOCK_ENTITY_FAILURE);
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    int32_t failReason = PRES_RETCODE_OK;
    // The presentation layer gets the forwarder or NULL. It is asked first because it can refuse.
    if (PRESTopic_setListener(DDSTopicListener_presentationTopic(self), &failReason,
                              listener != nullptr ? DDS_Topic_get_presentation_listenerI() : nullptr,
                              presentationMask, worker)) {
        // Updated after the presentation layer has agreed; on a refusal the old listener stays in
        // the record, in step with what is still installed.
        self->listener = listener != nullptr ? *listener : DDS_TopicListener{};
    } else {
        // No return here: the lock still has to be given back below.
        result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "listener");
    }
    // A failed unlock is logged but does not change the result, since the listener has been set or
    // refused by then.
    if (DDS_Entity_unlockI(&self->entity) != DDS_RETCODE_OK) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_UNLOCK_ENTITY_FAILURE);
    }
    return result;
}

// The caller chooses whether reading also clears the change count: with clear_change FALSE, a
// monitor can look without taking the news away from the next reader.
DDS_ReturnCode_t DDS_Topic_get_inconsistent_topic_status_ex(DDS_Topic *self,
                                                            DDS_InconsistentTopicStatus *status,
                                                            DDS_Boolean clear_change) {
    static const char *const METHOD_NAME = "DDS_Topic_get_inconsistent_topic_status_ex";
    if (self == nullptr || status == nullptr) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                             self == nullptr ? "self" : "status");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(self->entity.participant);
    if (!DDS_DomainParticipant_is_operation_legalI(self->entity.participant, self->entity.exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, worker)) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // The status is read into a local first, so the caller's structure is left alone when the read
    // fails.
    PRESInconsistentTopicStatus local = {};
    // clear_change is compared with 0 because DDS_Boolean is an integer type: a value such as 2
    // also counts as true.
    if (!PRESTopic_getInconsistentTopicStatus(DDSTopicListener_presentationTopic(self), &local,
                                              clear_change != 0, worker)) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "status");
        return DDS_RETCODE_ERROR;
    }
    status->total_count = local.totalCount;
    status->total_count_change = local.totalCountChange;
    return DDS_RETCODE_OK;
}

// The standard form of the call: reading the status consumes its change count, so this passes
// TRUE.
DDS_ReturnCode_t DDS_Topic_get_inconsistent_topic_status(DDS_Topic *self,
                                                         DDS_InconsistentTopicStatus *status) {
    return DDS_Topic_get_inconsistent_topic_status_ex(self, status, DDS_BOOLEAN_TRUE);
}

// ---- multi-topics: the participant makes none, but their accessors answer ----

const char *DDS_MultiTopic_get_subscription_expression(DDS_MultiTopic *self) {
    if (self == nullptr) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, "DDS_Topic_get_subscription_expression",
                             &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    // The record's own string, not a copy; the caller must not free it.
    return self->subscription_expression;
}

// Copies into a sequence the caller owns, so later changes to the record do not show in it.
DDS_ReturnCode_t DDS_MultiTopic_get_expression_parameters(DDS_MultiTopic *self, DDS_StringSeq *parameters) {
    static const char *const METHOD_NAME = "DDS_MultiTopic_get_expression_parameters";
    if (self == nullptr || parameters == nullptr) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                             self == nullptr ? "self" : "parameters");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The copy reports failure by returning NULL; the contents of the caller's sequence should not
    // be used then.
    if (DDS_StringSeq_copy(parameters, &self->expression_parameters) == nullptr) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "parameters");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// The mirror of the getter: the parameters are copied into the record, and the caller keeps its
// own sequence and may release it afterwards.
DDS_ReturnCode_t DDS_MultiTopic_set_expression_parameters(DDS_MultiTopic *self,
                                                          const DDS_StringSeq *parameters) {
    static const char *const METHOD_NAME = "DDS_Topic_set_expression_parameters";
    if (self == nullptr || parameters == nullptr) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                             self == nullptr ? "self" : "parameters");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The number of parameters and their contents are not compared with the subscription
    // expression here.
    if (DDS_StringSeq_copy(&self->expression_parameters, parameters) == nullptr) {
        DDSTopicListener_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "parameters");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}
