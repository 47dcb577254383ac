// The participant deletes its subscribers and topics: the permission checks, the factory's
// lifecycle hooks around each deletion, the activity labels of the operation, and the exclusive
// areas the participant hands its subscribers and takes back.
//
// The monitoring listener's about-to-be-deleted callbacks belong between the permission check and
// the destruction; they are called once the participant record has a monitoring listener.

#include <cstdio>

#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "platform/event/database_cleanup_thread.h"
#include "platform/log/advlog.h"
#include "platform/reda/database.h"

const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_DELETED_SUBSCRIBER = {0x020F8B00, "deleted subscriber\n"};
const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_DELETED_TOPIC_ss = {0x020F8B01,
                                                                    "deleted topic: topic=%s, type=%s\n"};

#define DDSParticipantEntities_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, level, method, __VA_ARGS__)

namespace {

// The participant's entry, then the operation's label, then (for topics) "T=%s": pushed on the
// calling worker's logger context for the operation's lines, popped in reverse order on leaving.
class DDSParticipantActivity {
public:
    DDSParticipantActivity(DDS_DomainParticipant *participant, const char *kindName,
                           DDS_TopicDescription *topic = nullptr)
        : context_(DDS_DomainParticipant_push_activity_contextI(
              participant, DDS_DomainParticipant_get_workerI(participant))) {
        if (context_ == nullptr) {
            return;
        }
        operationPushed_ =
            ADVLOGLogger_enterContext(context_, &DDS_ACTIVITY_DELETE_s, 0, kindName) != nullptr;
        if (topic != nullptr) {
            DDS_TopicDescription_push_activity_contextI(topic, context_);
            topicPushed_ = true;
        }
    }
    ~DDSParticipantActivity() {
        if (context_ == nullptr) {
            return;
        }
        if (topicPushed_) {
            DDS_TopicDescription_pop_activity_contextI(context_);
        }
        if (operationPushed_) {
            ADVLOGLogger_leaveContext(context_, &DDS_ACTIVITY_DELETE_s);
        }
        DDS_DomainParticipant_pop_activity_contextI(context_);
    }
    DDSParticipantActivity(const DDSParticipantActivity &) = delete;
    DDSParticipantActivity &operator=(const DDSParticipantActivity &) = delete;

private:
    REDAWorker *context_;
    bool operationPushed_ = false;
    bool topicPushed_ = false;
};

const DDS_EntityHookRecord *DDSParticipantEntities_hooks(DDS_DomainParticipant *participant) {
    return DDS_DomainParticipantFactory_get_participant_listener(
        DDS_DomainParticipant_get_participant_factoryI(participant));
}

// The legality check of the participant's operations: against the participant's own area, with
// entity as the one to be deleted. A refusal is logged as a warning.
DDS_ReturnCode_t DDSParticipantEntities_checkLegal(DDS_DomainParticipant *participant, void *entity,
                                                   const char *methodName) {
    if (!DDS_DomainParticipant_is_operation_legalI(participant, participant->as_entity.exclusive_area,
                                                   DDS_BOOLEAN_FALSE, entity,
                                                   DDS_DomainParticipant_get_workerI(participant))) {
        DDSParticipantEntities_log(QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

// A copy of a topic's name or type name: the presentation topic's own goes with it.
struct DDSTopicNameCopy {
    char text[DDS_DOMAINPARTICIPANT_TYPE_NAME_MAX_LENGTH + 1] = "";
    void set(const char *name) { std::snprintf(text, sizeof(text), "%s", name != nullptr ? name : ""); }
};

}  // namespace

// ---- subscribers ----

DDS_ReturnCode_t DDS_DomainParticipant_get_delete_subscriber_permissionI(DDS_DomainParticipant *participant,
                                                                         DDS_Subscriber *subscriber) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_get_delete_subscriber_permissionI";
    if (participant == nullptr || subscriber == nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                   participant == nullptr ? "self" : "subscriber");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (DDS_Subscriber_as_entityI(subscriber)->participant != participant) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return DDSParticipantEntities_checkLegal(participant, subscriber, METHOD_NAME);
}

DDS_ReturnCode_t DDS_DomainParticipant_delete_subscriber(DDS_DomainParticipant *self, DDS_Subscriber *s) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_delete_subscriber";
    if (self == nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSParticipantActivity labels(self, "Sub");
    if (s == nullptr) {
        return DDS_RETCODE_OK;
    }
    const bool implicit = s == self->implicit_subscriber;
    const DDS_EntityHookRecord *hooks = DDSParticipantEntities_hooks(self);
    void *beforeValue = nullptr;
    if (hooks->before_delete_subscriber != nullptr) {
        beforeValue = hooks->before_delete_subscriber(self, s, hooks->hook_data);
    }
    DDS_ReturnCode_t result = DDS_DomainParticipant_get_delete_subscriber_permissionI(self, s);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "subscriber");
        return result;
    }
    result = DDS_Subscriber_destroyI(s);
    if (result == DDS_RETCODE_OK) {
        DDSParticipantEntities_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_PARTICIPANT_LOG_DELETED_SUBSCRIBER);
    } else {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "subscriber");
    }
    if (hooks->after_delete_subscriber != nullptr) {
        hooks->after_delete_subscriber(self, s, result, beforeValue, hooks->hook_data);
    }
    // The next demand makes a new implicit subscriber, whatever became of this one.
    if (implicit) {
        self->implicit_subscriber = nullptr;
    }
    return result;
}

// ---- topics ----

DDS_ReturnCode_t DDS_DomainParticipant_get_delete_topic_permissionI(DDS_DomainParticipant *participant,
                                                                    DDS_Topic *topic) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_get_delete_topic_permissionI";
    if (participant == nullptr || topic == nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                   participant == nullptr ? "self" : "topic");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (DDS_Topic_as_entityI(topic)->participant != participant) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return DDSParticipantEntities_checkLegal(participant, topic, METHOD_NAME);
}

DDS_ReturnCode_t DDS_DomainParticipant_delete_topic(DDS_DomainParticipant *self, DDS_Topic *topic) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_delete_topic";
    // Both are checked before anything is labelled: the labels read the topic's name.
    if (self == nullptr || topic == nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                   self == nullptr ? "self" : "topic");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSParticipantActivity labels(self, "Topic", DDS_Topic_as_topicdescriptionI(topic));
    const DDS_EntityHookRecord *hooks = DDSParticipantEntities_hooks(self);
    void *beforeValue = nullptr;
    if (hooks->before_delete_topic != nullptr) {
        beforeValue = hooks->before_delete_topic(self, topic, hooks->hook_data);
    }
    DDS_ReturnCode_t result = DDS_DomainParticipant_get_delete_topic_permissionI(self, topic);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "topic");
        return result;
    }
    DDSTopicNameCopy name;
    DDSTopicNameCopy typeName;
    const bool logDeleted = QAVLog_isEnabled(QAVLog_g_maskDds, DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_LOCAL);
    if (logDeleted) {
        name.set(DDS_TopicDescription_get_name(DDS_Topic_as_topicdescriptionI(topic)));
        typeName.set(DDS_TopicDescription_get_type_name(DDS_Topic_as_topicdescriptionI(topic)));
    }
    result = DDS_Topic_destroyI(topic);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "topic");
    } else if (logDeleted) {
        QAVLog_printMessage(METHOD_NAME, &DDS_PARTICIPANT_LOG_DELETED_TOPIC_ss, name.text, typeName.text);
    }
    if (hooks->after_delete_topic != nullptr) {
        hooks->after_delete_topic(self, topic, result, beforeValue, hooks->hook_data);
    }
    return result;
}

// ---- exclusive areas of subscribers ----

REDAExclusiveArea *DDS_DomainParticipant_get_subscriber_exclusive_areaI(DDS_DomainParticipant *participant,
                                                                        DDS_Boolean useShared,
                                                                        DDS_Long level) {
    return DDS_DomainParticipant_get_ref_counting_exclusive_area(
        participant, level == -1 ? participant->concurrency.default_subscriber_ea_level : level, useShared);
}

REDAExclusiveArea *DDS_DomainParticipant_get_ref_counting_exclusive_area(DDS_DomainParticipant *participant,
                                                                         DDS_Long level,
                                                                         DDS_Boolean useShared) {
    if (useShared || participant->use_shared_exclusive_area) {
        return participant->concurrency.table_ea;
    }
    REDAExclusiveArea *area =
        REDADatabase_createExclusiveArea(participant->database.active_database->database, level,
                                         DDS_DomainParticipant_get_workerI(participant));
    if (area == nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR,
                                   "DDS_DomainParticipant_get_ref_counting_exclusive_area",
                                   &DDS_LOG_CREATE_FAILURE_s, "EA");
    }
    return area;
}

void DDS_DomainParticipant_release_exclusive_areaI(DDS_DomainParticipant *participant,
                                                   REDAExclusiveArea *exclusiveArea, REDAWorker *worker) {
    if (exclusiveArea == nullptr || exclusiveArea == participant->concurrency.table_ea) {
        return;
    }
    if (!REDADatabase_releaseExclusiveArea(
            participant->database.active_database->database, exclusiveArea,
            worker != nullptr ? worker : DDS_DomainParticipant_get_workerI(participant))) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, "DDS_DomainParticipant_release_exclusive_areaI",
                                   &DDS_LOG_DELETE_FAILURE_s, "EA");
    }
}
