// The participant deletes its publishers, subscribers and topics: the permission checks, the
// factory's lifecycle hooks around each deletion, the monitoring listener's about-to-be-deleted
// callbacks between the permission check and the destruction, the activity labels of the
// operation, and the exclusive areas the participant hands its publishers and subscribers and
// takes back.

#include <cstdio>

#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "platform/event/database_cleanup_thread.h"
#include "platform/log/advlog.h"
#include "platform/reda/database.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_group.h"

// Deletes a participant's publishers, subscribers and topics on request, and lends exclusive areas
// to its publishers and subscribers. The three deletions follow one path: find the entity by
// address, call the factory's before hook, ask for permission, tell the monitoring listener,
// destroy, then call the after hook with the result. Publishers and subscribers also have to be
// empty before the listener hears of the deletion. An activity guard holds the labels for the
// length of a deletion and takes them off on whichever return is reached. The value a before hook
// returns is carried to the matching after hook untouched.
const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_DELETED_SUBSCRIBER = {0x020F8B00, "deleted subscriber\n"};
// The two strings are filled by position, topic name first and type name second, so the print call
// in the topic deletion has to pass them in that order.
const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_DELETED_TOPIC_ss = {0x020F8B01,
                                                                    "deleted topic: topic=%s, type=%s\n"};
const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_DELETED_PUBLISHER = {0x020F8B02, "deleted publisher\n"};

// Puts labels on the worker's activity context in an order chosen by topicFirst, and records in
// the members what was really pushed, so that the destructor removes exactly that. With topicFirst
// false the order is participant, operation, topic; with true it is participant, topic, operation.
DDS_ParticipantActivityGuard::DDS_ParticipantActivityGuard(DDS_DomainParticipant *participant,
                                                           const QAVLogMessageTemplate *operation,
                                                           const char *text, DDS_TopicDescription *topic,
                                                           bool topicFirst)
    : context_(DDS_DomainParticipant_push_activity_contextI(participant,
                                                            DDS_DomainParticipant_get_workerI(participant))) {
    // Without a context there is nothing to label. The members keep their initial state and the
    // destructor returns at once on the same test.
    if (context_ == nullptr) {
        return;
    }
    if (topic != nullptr && topicFirst) {
        DDS_TopicDescription_push_activity_contextI(topic, context_);
        topicPushed_ = true;
    }
    // The operation is remembered only when the logger accepted it, because leaving a context that
    // was never entered would unbalance the stack.
    if (operation != nullptr && ADVLOGLogger_enterContext(context_, operation, 0, text) != nullptr) {
        operation_ = operation;
    }
    // topicLast_ records that the topic lies above the operation, which tells the destructor to
    // take the topic off first.
    if (topic != nullptr && !topicFirst) {
        DDS_TopicDescription_push_activity_contextI(topic, context_);
        topicPushed_ = true;
        topicLast_ = true;
    }
}

// Undoes the constructor in reverse, since the labels form a stack. After participant, operation,
// topic it pops topic, operation, participant; after participant, topic, operation it leaves the
// operation before popping the topic. At most one of the two topic branches runs.
DDS_ParticipantActivityGuard::~DDS_ParticipantActivityGuard() {
    if (context_ == nullptr) {
        return;
    }
    if (topicPushed_ && topicLast_) {
        DDS_TopicDescription_pop_activity_contextI(context_);
    }
    if (operation_ != nullptr) {
        ADVLOGLogger_leaveContext(context_, operation_);
    }
    if (topicPushed_ && !topicLast_) {
        DDS_TopicDescription_pop_activity_contextI(context_);
    }
    DDS_DomainParticipant_pop_activity_contextI(context_);
}

// Fixes the submodule to the domain one, so callers give only the level, the method name and the
// template with its arguments.
#define DDSParticipantEntities_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, level, method, __VA_ARGS__)

// The hooks belong to the factory, not to the participant, so participants of one factory share
// them. Single hooks in the record may be null, and the deletions test each one before calling it.
const DDS_EntityHookRecord *DDS_DomainParticipant_get_entity_hooksI(DDS_DomainParticipant *participant) {
    return DDS_DomainParticipantFactory_get_participant_listener(
        DDS_DomainParticipant_get_participant_factoryI(participant));
}

// The result points into the participant itself, so it must not outlive the participant or be
// freed. Null means that no listener was set.
DDS_DomainParticipantMonitoringListener *DDS_DomainParticipant_get_monitoring_listenerI(
    DDS_DomainParticipant *participant) {
    return participant->monitoring_listener_set ? &participant->monitoring_listener : nullptr;
}

// Asks whether the calling worker may operate on the entity now, judged against the participant's
// own exclusive area. A refusal is logged here as a warning; the deletions then add their own
// error line.
DDS_ReturnCode_t DDS_DomainParticipant_check_entity_legalI(DDS_DomainParticipant *participant, void *entity,
                                                           const char *methodName) {
    if (!DDS_DomainParticipant_is_operation_legalI(participant, participant->as_entity.exclusive_area,
                                                   DDS_BOOLEAN_FALSE, entity,
                                                   DDS_DomainParticipant_get_workerI(participant))) {
        DDSParticipantEntities_log(QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

namespace {

// A copy of a topic's name or type name: the presentation topic's own goes with it.
struct DDSTopicNameCopy {
    // The type name limit sizes both uses of the buffer. The extra byte is for the terminator, and
    // snprintf cuts a longer name short but still terminates it; a null name becomes an empty
    // text.
    char text[DDS_DOMAINPARTICIPANT_TYPE_NAME_MAX_LENGTH + 1] = "";
    void set(const char *name) { std::snprintf(text, sizeof(text), "%s", name != nullptr ? name : ""); }
};

// Whether the address is one of the participant's entities of a kind now, found by its address
// alone: one deleted already has no record left to read, and its memory may hold another
// entity's. A refusal is logged here with the owner's word for the kind.
bool DDSParticipantEntities_isLive(bool held, const char *methodName, const char *what) {
    if (!held) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_DELETE_FAILURE_s, what);
    }
    return held;
}

// Looks the address up among groups of one kind. Publishers are searched as writer groups and
// subscribers as reader groups, so the kind has to match the entity or a live one would be
// reported as missing.
bool DDSParticipantEntities_holdsGroup(DDS_DomainParticipant *participant, int32_t groupKind,
                                       const void *group) {
    return PRESPsService_hasGroupWithUserObject(participant->service.service, groupKind, group,
                                                DDS_DomainParticipant_get_workerI(participant));
}

// Whether a group still holds endpoints (count of them, -1 when it cannot be told): a group is
// deleted only empty, and the one line that refuses it says so, not the layers it would reach.
bool DDSParticipantEntities_refuseNonEmpty(const char *methodName, const char *group, DDS_Long count,
                                           const char *endpoint) {
    // Zero means empty and -1 means unknown. Both let the deletion go on, so with an unknown count
    // it is the destruction itself that decides.
    if (count <= 0) {
        return false;
    }
    char what[160];
    // With group "publisher", endpoint "writer" and a count of 1 the text is "publisher: it still
    // has a writer (1); delete it first, or use delete_contained_entities". With a count of 3 it
    // reads "endpoints (3); delete them first". Only the first letter of endpoint is looked at, so
    // anything not starting with w is called a reader.
    snprintf(what, sizeof(what),
             "%s: it still has %s (%d); delete %s first, or use delete_contained_entities", group,
             count == 1 ? (endpoint[0] == 'w' ? "a writer" : "a reader") : "endpoints", (int)count,
             count == 1 ? "it" : "them");
    DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_DELETE_FAILURE_s, what);
    return true;
}

// Gets the number as a by-product of opening an iteration over the writers, without visiting any
// of them. The result is -1 when the iteration cannot be opened.
DDS_Long DDSParticipantEntities_writerCount(DDS_Publisher *publisher) {
    REDACursor *iterator = nullptr;
    DDS_Long count = -1;
    if (DDS_Publisher_begin_get_datawritersI(publisher, &iterator, &count) != DDS_RETCODE_OK) {
        return -1;
    }
    // A successful begin has to be matched by this end with the same iterator. The failure path
    // above returns without it because no iteration was started.
    DDS_Publisher_end_get_datawritersI(publisher, iterator);
    return count;
}

// The reader counterpart of the writer count, with the same pairing of begin and end and the same
// -1 for a count that could not be had.
DDS_Long DDSParticipantEntities_readerCount(DDS_Subscriber *subscriber) {
    REDACursor *iterator = nullptr;
    DDS_Long count = -1;
    if (DDS_Subscriber_begin_get_datareadersI(subscriber, &iterator, &count) != DDS_RETCODE_OK) {
        return -1;
    }
    DDS_Subscriber_end_get_datareadersI(subscriber, iterator);
    return count;
}

}  // namespace

// ---- publishers ----

DDS_ReturnCode_t DDS_DomainParticipant_get_delete_publisher_permissionI(DDS_DomainParticipant *participant,
                                                                        DDS_Publisher *publisher) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_get_delete_publisher_permissionI";
    if (participant == nullptr || publisher == nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                   participant == nullptr ? "self" : "publisher");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The legality first: the callback of another participant's publisher is refused as illegal.
    const DDS_ReturnCode_t legal =
        DDS_DomainParticipant_check_entity_legalI(participant, publisher, METHOD_NAME);
    if (legal != DDS_RETCODE_OK) {
        return legal;
    }
    // Reached only when the operation is legal. This refusal logs nothing itself; the deletion
    // that asked logs the failure.
    if (publisher->as_entity.participant != participant) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return DDS_RETCODE_OK;
}

// Returns DDS_RETCODE_OK for a null publisher, and DDS_RETCODE_PRECONDITION_NOT_MET for one the
// participant does not hold or one that still has writers. Otherwise the result comes from the
// permission check or from the destruction.
DDS_ReturnCode_t DDS_DomainParticipant_delete_publisher(DDS_DomainParticipant *self, DDS_Publisher *p) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_delete_publisher";
    if (self == nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_ParticipantActivityGuard labels(self, &DDS_ACTIVITY_DELETE_s, "Pub");
    if (p == nullptr) {
        return DDS_RETCODE_OK;
    }
    // Has to come before anything that reads through p, including the hooks, because the address
    // may belong to a publisher that is already gone.
    if (!DDSParticipantEntities_isLive(DDSParticipantEntities_holdsGroup(self, PRES_GROUP_KIND_WRITER, p),
                                       METHOD_NAME,
                                       "publisher: not one of this participant (deleted already?)")) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // Settled before the destruction, so the later exits need only this flag to know whether the
    // participant's pointer has to be cleared.
    const bool implicit = p == self->implicit_publisher;
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipant_get_entity_hooksI(self);
    void *beforeValue = nullptr;
    // Runs before the permission check, so a hook must not take the call as proof that the
    // publisher will be deleted.
    if (hooks->before_delete_publisher != nullptr) {
        beforeValue = hooks->before_delete_publisher(self, p, hooks->hook_data);
    }
    DDS_ReturnCode_t result = DDS_DomainParticipant_get_delete_publisher_permissionI(self, p);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "publisher");
        return result;
    }
    // Placed ahead of the listener call, so the listener is not told of a deletion that is refused
    // because writers remain.
    if (DDSParticipantEntities_refuseNonEmpty(METHOD_NAME, "publisher", DDSParticipantEntities_writerCount(p),
                                              "writer")) {
        // The before hook has already run, so its partner is called with the refusal and gets back
        // the value the first one returned.
        if (hooks->after_delete_publisher != nullptr) {
            hooks->after_delete_publisher(self, p, DDS_RETCODE_PRECONDITION_NOT_MET, beforeValue,
                                          hooks->hook_data);
        }
        if (implicit) {
            self->implicit_publisher = nullptr;
        }
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // The listener is given the publisher while it still exists, so this must stay ahead of the
    // destruction. The destruction can still fail afterwards, so the call announces an attempt and
    // not a result.
    DDS_DomainParticipantMonitoringListener_call(DDS_DomainParticipant_get_monitoring_listenerI(self),
                                                 publisher_delete_before, p);
    result = DDS_Publisher_destroyI(p);
    // The hook runs for success and failure alike. When the result is DDS_RETCODE_OK the publisher
    // has been destroyed, so the pointer serves only to identify it.
    if (hooks->after_delete_publisher != nullptr) {
        hooks->after_delete_publisher(self, p, result, beforeValue, hooks->hook_data);
    }
    if (result == DDS_RETCODE_OK) {
        DDSParticipantEntities_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_PARTICIPANT_LOG_DELETED_PUBLISHER);
    } else {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "publisher");
    }
    // The next demand makes a new implicit publisher, whatever became of this one.
    if (implicit) {
        self->implicit_publisher = nullptr;
    }
    return result;
}

// ---- subscribers ----

DDS_ReturnCode_t DDS_DomainParticipant_get_delete_subscriber_permissionI(DDS_DomainParticipant *participant,
                                                                         DDS_Subscriber *subscriber) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_get_delete_subscriber_permissionI";
    if (participant == nullptr || subscriber == nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                   participant == nullptr ? "self" : "subscriber");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Ownership is tested before legality here, the reverse of the publisher check. A subscriber
    // of another participant therefore gives DDS_RETCODE_PRECONDITION_NOT_MET without the legality
    // being asked.
    if (DDS_Subscriber_as_entityI(subscriber)->participant != participant) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return DDS_DomainParticipant_check_entity_legalI(participant, subscriber, METHOD_NAME);
}

// Follows the publisher deletion step by step, with reader groups and the subscriber hooks in
// place of the writer ones. A null subscriber likewise counts as success.
DDS_ReturnCode_t DDS_DomainParticipant_delete_subscriber(DDS_DomainParticipant *self, DDS_Subscriber *s) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_delete_subscriber";
    if (self == nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_ParticipantActivityGuard labels(self, &DDS_ACTIVITY_DELETE_s, "Sub");
    if (s == nullptr) {
        return DDS_RETCODE_OK;
    }
    // The lookup guards the reads further down: the permission check and the reader count both go
    // through s.
    if (!DDSParticipantEntities_isLive(DDSParticipantEntities_holdsGroup(self, PRES_GROUP_KIND_READER, s),
                                       METHOD_NAME,
                                       "subscriber: not one of this participant (deleted already?)")) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    const bool implicit = s == self->implicit_subscriber;
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipant_get_entity_hooksI(self);
    void *beforeValue = nullptr;
    if (hooks->before_delete_subscriber != nullptr) {
        beforeValue = hooks->before_delete_subscriber(self, s, hooks->hook_data);
    }
    DDS_ReturnCode_t result = DDS_DomainParticipant_get_delete_subscriber_permissionI(self, s);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "subscriber");
        return result;
    }
    // Only a known count above zero stops the deletion here. The after hook is then told of the
    // refusal, and the listener is not called.
    if (DDSParticipantEntities_refuseNonEmpty(METHOD_NAME, "subscriber",
                                              DDSParticipantEntities_readerCount(s), "reader")) {
        if (hooks->after_delete_subscriber != nullptr) {
            hooks->after_delete_subscriber(self, s, DDS_RETCODE_PRECONDITION_NOT_MET, beforeValue,
                                           hooks->hook_data);
        }
        if (implicit) {
            self->implicit_subscriber = nullptr;
        }
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // Has to precede the destruction, because the listener receives the subscriber itself.
    DDS_DomainParticipantMonitoringListener_call(DDS_DomainParticipant_get_monitoring_listenerI(self),
                                                 subscriber_delete_before, s);
    result = DDS_Subscriber_destroyI(s);
    if (result == DDS_RETCODE_OK) {
        DDSParticipantEntities_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_PARTICIPANT_LOG_DELETED_SUBSCRIBER);
    } else {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "subscriber");
    }
    // The result is logged before this hook runs, whereas the publisher deletion calls its hook
    // first and logs afterwards.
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
    // Uses the subscriber's order, ownership and then legality. Whether readers or writers still
    // use the topic is not examined here.
    if (DDS_Topic_as_entityI(topic)->participant != participant) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return DDS_DomainParticipant_check_entity_legalI(participant, topic, METHOD_NAME);
}

// Unlike the other two deletions, a null topic is a bad parameter and not a success. There is also
// no count of dependents beforehand, so a refusal by the destruction shows only in its return
// code.
DDS_ReturnCode_t DDS_DomainParticipant_delete_topic(DDS_DomainParticipant *self, DDS_Topic *topic) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_delete_topic";
    // Both are checked before anything is labelled: the labels read the topic's name.
    if (self == nullptr || topic == nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                   self == nullptr ? "self" : "topic");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Before the labels, which read the topic's name.
    if (!DDSParticipantEntities_isLive(
            PRESParticipant_hasTopicWithUserObject(self->presentation.participant, topic,
                                                   DDS_DomainParticipant_get_workerI(self)),
            METHOD_NAME, "topic: not one of this participant (deleted already?)")) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // The false places the topic label above the delete label. The guard ends after the topic has
    // been destroyed, which works because its destructor passes only the context and never the
    // topic pointer.
    DDS_ParticipantActivityGuard labels(self, &DDS_ACTIVITY_DELETE_s, "Topic",
                                        DDS_Topic_as_topicdescriptionI(topic), false);
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipant_get_entity_hooksI(self);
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
    // Asked once and kept, so that copying the names and printing them follow the same answer even
    // if the log mask changes in between. The copies cost nothing more when the message is not
    // wanted.
    const bool logDeleted = QAVLog_isEnabled(QAVLog_g_maskDds, DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_LOCAL);
    if (logDeleted) {
        name.set(DDS_TopicDescription_get_name(DDS_Topic_as_topicdescriptionI(topic)));
        typeName.set(DDS_TopicDescription_get_type_name(DDS_Topic_as_topicdescriptionI(topic)));
    }
    // The listener receives the topic as an entity, while the publisher and subscriber callbacks
    // get the object in its own type.
    DDS_DomainParticipantMonitoringListener_call(DDS_DomainParticipant_get_monitoring_listenerI(self),
                                                 topic_delete_before, DDS_Topic_as_entityI(topic));
    result = DDS_Topic_destroyI(topic);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "topic");
    } else if (logDeleted) {
        // Prints directly, since the log level was already tested above, and uses the copies
        // because the topic's own names can no longer be read.
        QAVLog_printMessage(METHOD_NAME, &DDS_PARTICIPANT_LOG_DELETED_TOPIC_ss, name.text, typeName.text);
    }
    if (hooks->after_delete_topic != nullptr) {
        hooks->after_delete_topic(self, topic, result, beforeValue, hooks->hook_data);
    }
    return result;
}

// ---- exclusive areas of publishers and subscribers ----

REDAExclusiveArea *DDS_DomainParticipant_get_publisher_exclusive_areaI(DDS_DomainParticipant *participant,
                                                                       DDS_Boolean useShared,
                                                                       DDS_Long level) {
    // A level of -1 asks for the participant's default publisher level; any other value is passed
    // on as it is. The called function takes level before useShared, the opposite of this one, so
    // the arguments must not be forwarded in their own order.
    return DDS_DomainParticipant_get_ref_counting_exclusive_area(
        participant, level == -1 ? participant->concurrency.default_publisher_ea_level : level, useShared);
}

REDAExclusiveArea *DDS_DomainParticipant_get_subscriber_exclusive_areaI(DDS_DomainParticipant *participant,
                                                                        DDS_Boolean useShared,
                                                                        DDS_Long level) {
    // Works as for publishers, but -1 selects the default subscriber level, so the two kinds can
    // be placed at different levels.
    return DDS_DomainParticipant_get_ref_counting_exclusive_area(
        participant, level == -1 ? participant->concurrency.default_subscriber_ea_level : level, useShared);
}

REDAExclusiveArea *DDS_DomainParticipant_get_ref_counting_exclusive_area(DDS_DomainParticipant *participant,
                                                                         DDS_Long level,
                                                                         DDS_Boolean useShared) {
    // Either the caller's flag or the participant's setting is enough to share. The level is then
    // ignored, nothing is created, and the area returned is one the participant keeps for itself.
    if (useShared || participant->use_shared_exclusive_area) {
        return participant->concurrency.table_ea;
    }
    // A new area is made in the active database at the given level. The holder gives it back
    // through DDS_DomainParticipant_release_exclusive_areaI.
    REDAExclusiveArea *area =
        REDADatabase_createExclusiveArea(participant->database.active_database->database, level,
                                         DDS_DomainParticipant_get_workerI(participant));
    // The failure is logged, but null is still returned, so the caller has to test the result.
    if (area == nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR,
                                   "DDS_DomainParticipant_get_ref_counting_exclusive_area",
                                   &DDS_LOG_CREATE_FAILURE_s, "EA");
    }
    return area;
}

// Counterpart of the get functions above; it accepts whatever they returned, including null and
// the shared area, so callers need not remember which kind they were given.
void DDS_DomainParticipant_release_exclusive_areaI(DDS_DomainParticipant *participant,
                                                   REDAExclusiveArea *exclusiveArea, REDAWorker *worker) {
    // The shared area was handed out without being created for the holder, and others may be using
    // it, so releasing it here would take it from them as well.
    if (exclusiveArea == nullptr || exclusiveArea == participant->concurrency.table_ea) {
        return;
    }
    // A null worker means the participant's own worker is used. Failure is only logged, as the
    // function has no result to report it with.
    if (!REDADatabase_releaseExclusiveArea(
            participant->database.active_database->database, exclusiveArea,
            worker != nullptr ? worker : DDS_DomainParticipant_get_workerI(participant))) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, "DDS_DomainParticipant_release_exclusive_areaI",
                                   &DDS_LOG_DELETE_FAILURE_s, "EA");
    }
}
