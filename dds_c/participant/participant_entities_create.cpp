// The participant creates its publishers, subscribers, topics and content-filtered topics,
// refuses multi-topics, keeps its implicit publisher and subscriber, and deletes all its entities
// at once.
//
// Each creation checks its arguments and QoS, runs the factory's before and after hooks around
// the entity record's own creation (the after hook also when that fails, with NULL), and tells the
// monitoring listener of the new entity. Entities start disabled; the caller enables them when
// need_enable comes back TRUE.

#include <cstring>

#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/entity/content_filtered_topic_impl.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/builtin_topics.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/reda/worker.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/lifecycle.h"

// Turns a participant's create and delete calls into entity records, refusing bad requests before
// anything is built. The three disabled creators share one order: arguments, the default QoS in
// place of a sentinel, consistency against the participant's limits, legality, then the hooks
// around the record's creation, so a refused call reaches no hook. The implicit getters go through
// the publisher and subscriber creators and keep the result in a slot of the participant, filled
// under its table area. Content-filtered topics take a shorter path with no hook or monitoring
// call at this level, and multi-topic calls end in an error.
const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_CREATED_PUBLISHER = {0x020F8B03, "created publisher\n"};
// The extern declaration in participant_entities.h gives this constant external linkage. Without
// it, a const at namespace scope would be local to this source and other sources could not link to
// it.
const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_CREATED_SUBSCRIBER = {0x020F8B04, "created subscriber\n"};
// Takes two strings, topic name then type name. Content-filtered topics are logged with it too and
// pass an empty string for the type, since the format needs both arguments.
const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_CREATED_TOPIC_ss = {0x020F8B05,
                                                                    "created topic: topic=%s, type=%s\n"};
const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_UNSUPPORTED_s = {0x020F8B06, "unsupported %s\n"};
const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_UNSUPPORTED = {0x020F8B07, "unsupported\n"};
// Serves both a failed enter and a failed leave of the table area, so the line alone does not tell
// which of the two went wrong.
const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_WORKER_EA_s = {0x020F8B08, "worker %s !EA\n"};
// The text handed to the activity guard fills the %s: "CFTopic" gives "CREATE CFTopic" on the log
// lines written while the guard lives.
const QAVLogMessageTemplate DDS_ACTIVITY_CREATE_s = {0x020F0011, "CREATE %s"};

// Fixes the submodule mask to the domain one, so callers give only level, method, template and the
// template's arguments. The template is part of the variable arguments and must be present.
#define DDSParticipantEntities_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, level, method, __VA_ARGS__)

namespace {

// Both names below are matched against filter_name to find the filters that refuse an empty
// expression. This one is also the filter used when the caller names none.
const char *const DDS_SQL_FILTER_CLASS = "DDSSQL";
const char *const DDS_STRINGMATCH_FILTER_CLASS = "DDSSTRINGMATCH";

// Reading one character past the limit is enough to tell the two cases apart. With a limit of 255,
// a name of 255 characters yields 255 and passes, while one of 256 or 5000 yields 256 and is
// refused. The name must not be NULL, so callers test that first.
bool DDSParticipantEntities_nameTooLong(const char *name) {
    // strnlen: a name without terminator within the limit is read no further than that.
    return strnlen(name, DDS_DOMAINPARTICIPANT_TOPIC_NAME_MAX_LENGTH + 1) >
           DDS_DOMAINPARTICIPANT_TOPIC_NAME_MAX_LENGTH;
}

// A QoS record that holds the participant's default in place of a sentinel, finalized on leaving.
template <typename Qos, DDS_ReturnCode_t (*Initialize)(Qos *), DDS_ReturnCode_t (*Finalize)(Qos *)>
class DDSDefaultQosCopy {
public:
    // Runs even when the caller brought its own QoS and the copy stays unused, so that the
    // destructor has an initialized record to finalize on every return path.
    DDSDefaultQosCopy() { Initialize(&qos); }
    ~DDSDefaultQosCopy() { Finalize(&qos); }
    // Copying is ruled out because two objects would then finalize the same contents.
    DDSDefaultQosCopy(const DDSDefaultQosCopy &) = delete;
    DDSDefaultQosCopy &operator=(const DDSDefaultQosCopy &) = delete;
    // Creators point their qos argument at this member, so the object has to be declared at
    // function scope, outside the sentinel test. Inside that block it would be finalized before
    // the hooks and the entity creation read it.
    Qos qos;
};

using DDSPublisherQosCopy =
    DDSDefaultQosCopy<DDS_PublisherQos, DDS_PublisherQos_initialize, DDS_PublisherQos_finalize>;
using DDSSubscriberQosCopy =
    DDSDefaultQosCopy<DDS_SubscriberQos, DDS_SubscriberQos_initialize, DDS_SubscriberQos_finalize>;
using DDSTopicQosCopy = DDSDefaultQosCopy<DDS_TopicQos, DDS_TopicQos_initialize, DDS_TopicQos_finalize>;

// The resource limits the consistency checks compare lengths against.
DDS_DomainParticipantResourceLimitsQosPolicy DDSParticipantEntities_limits(const DDS_DomainParticipant *p) {
    // Starts from the initializer so that the fields not copied below still hold defined values.
    // Only the five limits set here come from the participant; a new length check in the QoS
    // consistency functions would need its limit added here as well.
    DDS_DomainParticipantResourceLimitsQosPolicy limits =
        DDS_DomainParticipantResourceLimitsQosPolicy_INITIALIZER;
    limits.topic_data_max_length = p->topic_data_max_length;
    limits.publisher_group_data_max_length = p->publisher_group_data_max_length;
    limits.subscriber_group_data_max_length = p->subscriber_group_data_max_length;
    limits.max_partitions = p->max_partitions;
    limits.max_partition_cumulative_characters = p->max_partition_cumulative_characters;
    return limits;
}

// The level is a parameter because callers differ: topic creation reports bad arguments as
// warnings, the other operations as errors. role names the argument at fault in the log line.
bool DDSParticipantEntities_badParameter(const char *methodName, const char *role, uint32_t level) {
    DDSParticipantEntities_log(level, methodName, &DDS_LOG_BAD_PARAMETER_s, role);
    return true;
}

// The table area around the implicit entities: entered and left with the calling worker.
class DDSTableAreaGuard {
public:
    // A constructor cannot return a failure, so the result is kept in entered_ and the caller must
    // ask entered() before touching the guarded slots. A NULL worker counts as a failed enter and
    // is logged the same way.
    DDSTableAreaGuard(DDS_DomainParticipant *participant, REDAWorker *worker, const char *methodName)
        : worker_(worker), area_(participant->concurrency.table_ea), methodName_(methodName) {
        entered_ = worker_ != nullptr && REDAWorker_enterExclusiveArea(worker_, nullptr, area_);
        if (!entered_) {
            DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, methodName_, &DDS_PARTICIPANT_LOG_WORKER_EA_s,
                                       "tableEA");
        }
    }
    // Leaves only what was entered, so a guard whose enter failed does not give up an area it
    // never held. A failed leave can only be logged, as a destructor has no result to return.
    ~DDSTableAreaGuard() {
        if (entered_ && !REDAWorker_leaveExclusiveArea(worker_, nullptr, area_)) {
            DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, methodName_, &DDS_PARTICIPANT_LOG_WORKER_EA_s,
                                       "tableEA");
        }
    }
    // A copy would leave the area a second time when it is destroyed.
    DDSTableAreaGuard(const DDSTableAreaGuard &) = delete;
    DDSTableAreaGuard &operator=(const DDSTableAreaGuard &) = delete;
    bool entered() const { return entered_; }

private:
    // The area has to be left with the same worker that entered it, so the worker is kept for the
    // destructor.
    REDAWorker *worker_;
    REDAExclusiveArea *area_;
    const char *methodName_;
    bool entered_ = false;
};

// The implicit publisher or subscriber in *slot: made disabled on first demand (when create),
// under the participant's table area so that two threads asking at once make one.
template <typename Entity, typename Create>
Entity *DDSParticipantEntities_implicit(DDS_DomainParticipant *participant,
                                        Entity *DDS_DomainParticipantImpl::*slot, DDS_Boolean *created,
                                        DDS_Boolean *need_enable, DDS_Boolean create, Create createDisabled,
                                        const char *methodName) {
    // Both outputs are cleared before the first return, so a caller that gets an existing entity,
    // or NULL, does not go on to enable something on a stale TRUE.
    if (created != nullptr) {
        *created = DDS_BOOLEAN_FALSE;
    }
    if (need_enable != nullptr) {
        *need_enable = DDS_BOOLEAN_FALSE;
    }
    if (participant == nullptr) {
        DDSParticipantEntities_badParameter(methodName, "self", QAVLog_LEVEL_ERROR);
        return nullptr;
    }
    // Settles the common case without entering the area: an entity that exists is returned as it
    // is, and without create an empty slot gives NULL, which is not logged as an error.
    if (participant->*slot != nullptr || !create) {
        return participant->*slot;
    }
    // The guard lives until the function returns, so the creation and the store into the slot both
    // happen inside the area.
    DDSTableAreaGuard area(participant, DDS_DomainParticipant_get_workerI(participant), methodName);
    if (!area.entered()) {
        return nullptr;
    }
    // The slot is tested again because another thread may have filled it while this one waited for
    // the area. If threads A and B both saw NULL above and A enters first, A creates the entity; B
    // then finds the slot filled, skips the creation and returns A's entity with *created still
    // FALSE.
    if (participant->*slot == nullptr) {
        // A failed creation stores NULL, which leaves the slot as it was, so the next demand with
        // create simply tries again. *created is set only when an entity came back.
        participant->*slot = createDisabled();
        if (created != nullptr && participant->*slot != nullptr) {
            *created = DDS_BOOLEAN_TRUE;
        }
    }
    // The slot is read for the result before the guard's destructor runs, so this read is still
    // inside the area.
    return participant->*slot;
}

}  // namespace

// ---- publishers and subscribers ----

DDS_Publisher *DDS_DomainParticipant_create_publisher_disabledI(DDS_DomainParticipant *participant,
                                                                DDS_Boolean *need_enable,
                                                                const DDS_PublisherQos *qos,
                                                                const DDS_PublisherListener *listener,
                                                                DDS_StatusMask mask) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_create_publisher_disabledI";
    // The order of the tests matters for the log line below, which names the first fault: with
    // both participant and qos NULL it says "self".
    if (participant == nullptr || qos == nullptr || !DDS_PublisherListener_check_maskI(listener, mask)) {
        DDSParticipantEntities_badParameter(
            METHOD_NAME, participant == nullptr ? "self" : (qos == nullptr ? "qos" : "listener"),
            QAVLog_LEVEL_ERROR);
        return nullptr;
    }
    DDSPublisherQosCopy defaultQos;
    // The sentinel is recognized by its address, not by its contents, and must be replaced before
    // anything reads through qos. From here on the checks, the hooks and the creation all see the
    // participant's actual default.
    if (qos == DDS_PUBLISHER_QOS_DEFAULT) {
        if (DDS_DomainParticipant_get_default_publisher_qos(participant, &defaultQos.qos) != DDS_RETCODE_OK) {
            DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s,
                                       "default publisher qos");
            return nullptr;
        }
        qos = &defaultQos.qos;
    }
    const DDS_DomainParticipantResourceLimitsQosPolicy limits = DDSParticipantEntities_limits(participant);
    // A default taken from the participant is checked just like a QoS given by the caller.
    if (!DDS_PublisherQos_is_consistentI(qos, &limits)) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_INCONSISTENT_QOS);
        return nullptr;
    }
    // A nonzero blocking kind is refused only while asynchronous batching is enabled. With
    // disable_asynchronous_batch set, the kind is not looked at and any value passes.
    if (!qos->asynchronous_publisher.disable_asynchronous_batch &&
        qos->asynchronous_publisher.asynchronous_batch_blocking_kind != 0) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PARTICIPANT_LOG_UNSUPPORTED_s,
                                   "batch blocking kind");
        return nullptr;
    }
    // Comes before the hooks so that a refused call does not run a before hook that would have no
    // matching after hook. The check logs its own refusal, hence no line here.
    if (DDS_DomainParticipant_check_entity_legalI(participant, nullptr, METHOD_NAME) != DDS_RETCODE_OK) {
        return nullptr;
    }
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipant_get_entity_hooksI(participant);
    // Whatever the before hook returns is handed unchanged to the after hook, which lets the pair
    // share state across the creation. It stays NULL when no before hook is set, so an after hook
    // installed alone receives NULL.
    void *beforeValue =
        hooks->before_create_publisher != nullptr
            ? hooks->before_create_publisher(participant, qos, listener, mask, hooks->hook_data)
            : nullptr;
    // Fetched once, so the listener given to the creation is the same one told of the new
    // publisher below, even if another is installed in between.
    DDS_DomainParticipantMonitoringListener *monitoring =
        DDS_DomainParticipant_get_monitoring_listenerI(participant);
    DDS_Publisher *publisher =
        DDS_Publisher_createI(need_enable, participant, qos, listener, mask, monitoring);
    if (publisher != nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_PARTICIPANT_LOG_CREATED_PUBLISHER);
    } else {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "publisher");
    }
    if (hooks->after_create_publisher != nullptr) {
        hooks->after_create_publisher(publisher, beforeValue, hooks->hook_data);
    }
    // Unlike the after hook, the monitoring listener hears only of publishers that exist, and it
    // is called after that hook has run.
    if (publisher != nullptr) {
        DDS_DomainParticipantMonitoringListener_call(monitoring, publisher_create_after, publisher);
    }
    return publisher;
}

// Follows the publisher's steps in the same order, without the batching test. Changes to the hook
// pairing or to the replacement of the sentinel belong in both functions, and in the topic's.
DDS_Subscriber *DDS_DomainParticipant_create_subscriber_disabledI(DDS_DomainParticipant *participant,
                                                                  DDS_Boolean *need_enable,
                                                                  const DDS_SubscriberQos *qos,
                                                                  const DDS_SubscriberListener *listener,
                                                                  DDS_StatusMask mask) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_create_subscriber_disabledI";
    if (participant == nullptr || qos == nullptr || !DDS_SubscriberListener_check_maskI(listener, mask)) {
        DDSParticipantEntities_badParameter(
            METHOD_NAME, participant == nullptr ? "self" : (qos == nullptr ? "qos" : "listener"),
            QAVLog_LEVEL_ERROR);
        return nullptr;
    }
    // Declared ahead of the test because qos may point into it until the subscriber has been
    // created and the hooks have run.
    DDSSubscriberQosCopy defaultQos;
    if (qos == DDS_SUBSCRIBER_QOS_DEFAULT) {
        if (DDS_DomainParticipant_get_default_subscriber_qos(participant, &defaultQos.qos) !=
            DDS_RETCODE_OK) {
            DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s,
                                       "default subscriber qos");
            return nullptr;
        }
        qos = &defaultQos.qos;
    }
    const DDS_DomainParticipantResourceLimitsQosPolicy limits = DDSParticipantEntities_limits(participant);
    if (!DDS_SubscriberQos_is_consistentI(qos, &limits)) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_INCONSISTENT_QOS);
        return nullptr;
    }
    if (DDS_DomainParticipant_check_entity_legalI(participant, nullptr, METHOD_NAME) != DDS_RETCODE_OK) {
        return nullptr;
    }
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipant_get_entity_hooksI(participant);
    void *beforeValue =
        hooks->before_create_subscriber != nullptr
            ? hooks->before_create_subscriber(participant, qos, listener, mask, hooks->hook_data)
            : nullptr;
    DDS_DomainParticipantMonitoringListener *monitoring =
        DDS_DomainParticipant_get_monitoring_listenerI(participant);
    // The vendor-specific flag is read from the resolved QoS, so a participant default that sets
    // it marks the subscriber too. It is reduced to 1 or 0 for the call.
    DDS_Subscriber *subscriber =
        DDS_Subscriber_createI(need_enable, participant, qos, qos->protocol.vendor_specific_entity ? 1 : 0,
                               listener, mask, 0, monitoring);
    if (subscriber != nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_PARTICIPANT_LOG_CREATED_SUBSCRIBER);
    } else {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "subscriber");
    }
    // Runs before the monitoring call and outside the success test, since the before hook's value
    // has to be handed back on failure as well.
    if (hooks->after_create_subscriber != nullptr) {
        hooks->after_create_subscriber(subscriber, beforeValue, hooks->hook_data);
    }
    if (subscriber != nullptr) {
        DDS_DomainParticipantMonitoringListener_call(monitoring, subscriber_create_after, subscriber);
    }
    return subscriber;
}

// ---- topics ----

DDS_Topic *DDS_DomainParticipant_create_topic_disabledI(DDS_DomainParticipant *participant,
                                                        DDS_Boolean *need_enable, const char *topic_name,
                                                        const char *type_name, const DDS_TopicQos *qos,
                                                        const DDS_TopicListener *listener,
                                                        DDS_StatusMask mask) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_create_topic_disabledI";
    // The conditions are tried from top to bottom and the first that holds names the fault. Each
    // name is tested for NULL before its length is measured, so the two halves of those conditions
    // must not be swapped.
    const char *badRole =
        participant == nullptr                                                    ? "self"
        : topic_name == nullptr || DDSParticipantEntities_nameTooLong(topic_name) ? "topic_name"
        : type_name == nullptr || DDSParticipantEntities_nameTooLong(type_name)   ? "type_name"
        : qos == nullptr                                                          ? "qos"
        : !DDS_TopicListener_check_maskI(listener, mask)                          ? "listener"
                                                                                  : nullptr;
    // Topic creation reports its refusals as warnings, except for a default QoS that cannot be
    // read, which is an error.
    if (badRole != nullptr) {
        DDSParticipantEntities_badParameter(METHOD_NAME, badRole, QAVLog_LEVEL_WARNING);
        return nullptr;
    }
    // Tested after the chain above because the name must be present and of acceptable length. Only
    // the topic name is compared; the type name is not restricted here.
    if (DDS_Builtin_is_builtin_topicI(topic_name)) {
        DDSParticipantEntities_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_FAILURE_s,
                                   "reserved topic name");
        return nullptr;
    }
    DDSTopicQosCopy defaultQos;
    if (qos == DDS_TOPIC_QOS_DEFAULT) {
        // Unlike publishers and subscribers, a topic's default depends on its name, so the name
        // has to be validated before the default is looked up.
        if (DDS_DomainParticipant_get_default_topic_qos_w_topic_name(participant, &defaultQos.qos,
                                                                     topic_name) != DDS_RETCODE_OK) {
            DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "default topic qos");
            return nullptr;
        }
        qos = &defaultQos.qos;
    }
    const DDS_DomainParticipantResourceLimitsQosPolicy limits = DDSParticipantEntities_limits(participant);
    if (!DDS_TopicQos_is_consistentI(qos, &limits)) {
        DDSParticipantEntities_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_INCONSISTENT_QOS);
        return nullptr;
    }
    if (DDS_DomainParticipant_check_entity_legalI(participant, nullptr, METHOD_NAME) != DDS_RETCODE_OK) {
        return nullptr;
    }
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipant_get_entity_hooksI(participant);
    // The hook is given the names as well as the resolved QoS, never the sentinel.
    void *beforeValue = hooks->before_create_topic != nullptr
                            ? hooks->before_create_topic(participant, topic_name, type_name, qos, listener,
                                                         mask, hooks->hook_data)
                            : nullptr;
    DDS_DomainParticipantMonitoringListener *monitoring =
        DDS_DomainParticipant_get_monitoring_listenerI(participant);
    DDS_Topic *topic =
        DDS_Topic_createI(need_enable, participant, topic_name, type_name, qos,
                          qos->protocol.vendor_specific_entity ? 1 : 0, listener, mask, 0, monitoring);
    if (topic != nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_PARTICIPANT_LOG_CREATED_TOPIC_ss,
                                   topic_name, type_name);
    } else {
        DDSParticipantEntities_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "topic");
    }
    if (hooks->after_create_topic != nullptr) {
        hooks->after_create_topic(topic, beforeValue, hooks->hook_data);
    }
    if (topic != nullptr) {
        // The monitoring callback for topics takes the entity view of the topic, while the after
        // hook above gets the topic itself.
        DDS_DomainParticipantMonitoringListener_call(monitoring, topic_create_after,
                                                     DDS_Topic_as_entityI(topic));
    }
    return topic;
}

// ---- content-filtered topics ----

DDS_ContentFilteredTopic *DDS_DomainParticipant_create_contentfilteredtopic_with_filter(
    DDS_DomainParticipant *self, const char *name, DDS_Topic *related_topic, const char *filter_expression,
    const DDS_StringSeq *expression_parameters, const char *filter_name) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_create_contentfilteredtopic_with_filter";
    // Computed before the argument checks, so it needs its own NULL test: strcmp on a NULL filter
    // name would be undefined. The comparison is exact, so "ddssql" does not count as built in and
    // may come with an empty expression.
    const bool builtinFilter =
        filter_name != nullptr && (std::strcmp(filter_name, DDS_SQL_FILTER_CLASS) == 0 ||
                                   std::strcmp(filter_name, DDS_STRINGMATCH_FILTER_CLASS) == 0);
    // Later conditions rely on earlier ones having failed: the expression's first character is
    // read only once the expression is known to be present, and the related topic's participant
    // only once that topic is. By the range in the message, 100 parameters pass and 101 are
    // refused. The cast is there because the length function takes a non-const sequence; nothing
    // is written through it.
    const char *badRole = self == nullptr                                               ? "self"
                          : name == nullptr || DDSParticipantEntities_nameTooLong(name) ? "name"
                          : related_topic == nullptr                                    ? "related_topic"
                          : filter_expression == nullptr                                ? "filter_expression"
                          : expression_parameters == nullptr                            ? "filter_parameters"
                          : filter_name == nullptr                                      ? "filter_name"
                          : builtinFilter && filter_expression[0] == '\0' ? "filter_expression empty"
                          : DDS_StringSeq_get_length(const_cast<DDS_StringSeq *>(expression_parameters)) >
                                  DDS_CONTENTFILTEREDTOPIC_PARAMETERS_MAX
                              ? "filter_parameters length not in range [0,100]"
                          : DDS_Topic_as_entityI(related_topic)->participant != self
                              ? "not in same participant"
                              : nullptr;
    if (badRole != nullptr) {
        DDSParticipantEntities_badParameter(METHOD_NAME, badRole, QAVLog_LEVEL_ERROR);
        return nullptr;
    }
    // Built after the argument checks, as it needs a participant. The legality refusal and the
    // lines logged during creation therefore carry the label, the bad-parameter line does not.
    DDS_ParticipantActivityGuard labels(self, &DDS_ACTIVITY_CREATE_s, "CFTopic");
    if (DDS_DomainParticipant_check_entity_legalI(self, nullptr, METHOD_NAME) != DDS_RETCODE_OK) {
        return nullptr;
    }
    // The count tells afterwards whether the creation explained its own failure on this thread. If
    // it is 7 before and 7 after, nothing was said and the general line is logged; if it is 8, a
    // more specific line is already there and the general one is left out.
    const uint32_t linesBefore = QAVLog_getThreadMessageCount();
    DDS_ContentFilteredTopic *topic = DDS_ContentFilteredTopic_createI(
        self, name, related_topic, filter_expression, expression_parameters, filter_name);
    if (topic != nullptr) {
        DDSParticipantEntities_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_PARTICIPANT_LOG_CREATED_TOPIC_ss,
                                   name, "");
    } else if (QAVLog_getThreadMessageCount() == linesBefore) {  // else a line below said why
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s,
                                   "content filtered topic");
    }
    return topic;
}

// Passing the SQL filter's name also brings that filter's rule with it: an empty expression is
// refused here, while a filter that is not built in may accept one.
DDS_ContentFilteredTopic *DDS_DomainParticipant_create_contentfilteredtopic(
    DDS_DomainParticipant *self, const char *name, DDS_Topic *related_topic, const char *filter_expression,
    const DDS_StringSeq *expression_parameters) {
    return DDS_DomainParticipant_create_contentfilteredtopic_with_filter(
        self, name, related_topic, filter_expression, expression_parameters, DDS_SQL_FILTER_CLASS);
}

DDS_ReturnCode_t DDS_DomainParticipant_delete_contentfilteredtopic(DDS_DomainParticipant *self,
                                                                   DDS_ContentFilteredTopic *topic) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_delete_contentfilteredtopic";
    if (self == nullptr) {
        DDSParticipantEntities_badParameter(METHOD_NAME, "self", QAVLog_LEVEL_ERROR);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Deleting nothing succeeds without a log line, and without the ownership and legality checks.
    if (topic == nullptr) {
        return DDS_RETCODE_OK;
    }
    // Nothing of the topic is read before the participant knows it as its own: one deleted already
    // has no record left, and another participant's is refused alike.
    if (!PRESParticipant_hasContentFilteredTopicWithUserObject(self->presentation.participant, topic,
                                                               DDS_DomainParticipant_get_workerI(self))) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s,
                                   "content filtered topic: not one of this participant (deleted already?)");
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // The topic is passed as the entity concerned, so that a callback of this very topic cannot
    // delete it. The refusal is logged by the check.
    if (DDS_DomainParticipant_check_entity_legalI(self, topic, METHOD_NAME) != DDS_RETCODE_OK) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // Reads the topic's description, so it has to stay below the ownership test. The topic's name
    // goes ahead of the operation's label on the log lines.
    DDS_ParticipantActivityGuard labels(self, &DDS_ACTIVITY_DELETE_s, "CFTopic", topic->as_topicdescription,
                                        true);
    return DDS_ContentFilteredTopic_deleteI(topic);
}

// ---- multi-topics ----

DDS_MultiTopic *DDS_DomainParticipant_create_multitopic(DDS_DomainParticipant *self, const char *name,
                                                        const char *type_name, const char *,
                                                        const DDS_StringSeq *) {
    // The expression and its parameters are unnamed because nothing reads them; the call returns
    // NULL whatever they hold.
    static const char *const METHOD_NAME = "DDS_DomainParticipant_create_multitopic";
    if (self == nullptr || name == nullptr || type_name == nullptr) {
        DDSParticipantEntities_badParameter(
            METHOD_NAME, self == nullptr ? "self" : (name == nullptr ? "name" : "type_name"),
            QAVLog_LEVEL_ERROR);
        return nullptr;
    }
    // Both outcomes are failures and only the message differs: a participant that is not yet
    // enabled is reported as such, an enabled one gets "unsupported".
    DDSParticipantEntities_log(
        QAVLog_LEVEL_ERROR, METHOD_NAME,
        DDS_DomainParticipant_is_enabledI(self) ? &DDS_PARTICIPANT_LOG_UNSUPPORTED : &DDS_LOG_NOT_ENABLED);
    return nullptr;
}

// Keeps the order of the create call, but the caller can tell the cases apart by the return code:
// not enabled comes before unsupported. The multi-topic itself is not looked at, so NULL gets the
// same answer as any other pointer.
DDS_ReturnCode_t DDS_DomainParticipant_delete_multitopic(DDS_DomainParticipant *self, DDS_MultiTopic *) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_delete_multitopic";
    if (self == nullptr) {
        DDSParticipantEntities_badParameter(METHOD_NAME, "self", QAVLog_LEVEL_ERROR);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!DDS_DomainParticipant_is_enabledI(self)) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PARTICIPANT_LOG_UNSUPPORTED);
    return DDS_RETCODE_UNSUPPORTED;
}

// ---- implicit publisher and subscriber ----

DDS_Publisher *DDS_DomainParticipant_get_implicit_publisherI(DDS_DomainParticipant *participant,
                                                             DDS_Boolean *created, DDS_Boolean *need_enable,
                                                             DDS_Boolean create) {
    return DDSParticipantEntities_implicit(
        participant, &DDS_DomainParticipantImpl::implicit_publisher, created, need_enable, create,
        [&] {
            // Called from inside the helper while the table area is held. need_enable is passed
            // on, so the creator's answer replaces the FALSE the helper stored, and the caller
            // must then enable the publisher. No listener and an empty mask are given.
            return DDS_DomainParticipant_create_publisher_disabledI(participant, need_enable,
                                                                    DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        },
        "DDS_DomainParticipant_get_implicit_publisherI");
}

DDS_Subscriber *DDS_DomainParticipant_get_implicit_subscriberI(DDS_DomainParticipant *participant,
                                                               DDS_Boolean *created, DDS_Boolean *need_enable,
                                                               DDS_Boolean create) {
    // The slot is passed as a pointer to member, which lets one helper serve both kinds of entity.
    // The lambda captures by reference, which holds because the helper calls it before returning
    // and does not keep it.
    return DDSParticipantEntities_implicit(
        participant, &DDS_DomainParticipantImpl::implicit_subscriber, created, need_enable, create,
        [&] {
            return DDS_DomainParticipant_create_subscriber_disabledI(participant, need_enable,
                                                                     DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        },
        "DDS_DomainParticipant_get_implicit_subscriberI");
}

DDS_ReturnCode_t DDS_DomainParticipant_deleteImplicitEntities(REDAWorker *worker,
                                                              DDS_DomainParticipant *participant) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_deleteImplicitEntities";
    // With neither entity made there is nothing to guard, so the area is not entered at all.
    if (participant->implicit_publisher == nullptr && participant->implicit_subscriber == nullptr) {
        return DDS_RETCODE_OK;
    }
    // Uses the worker the caller brings instead of looking one up for the calling thread, as the
    // implicit getters do.
    DDSTableAreaGuard area(participant, worker, METHOD_NAME);
    if (!area.entered()) {
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result =
        DDS_DomainParticipant_delete_publisher(participant, participant->implicit_publisher);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s,
                                   "default publisher");
        return result;
    }
    // Cleared only after the deletion succeeded. On failure the slot still names the publisher, so
    // a later call can try again; once cleared, a failure of the subscriber below does not lead to
    // a second deletion of the publisher.
    participant->implicit_publisher = nullptr;
    result = DDS_DomainParticipant_delete_subscriber(participant, participant->implicit_subscriber);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s,
                                   "default subscriber");
        return result;
    }
    participant->implicit_subscriber = nullptr;
    return DDS_RETCODE_OK;
}

// ---- everything at once ----

DDS_ReturnCode_t DDS_DomainParticipant_delete_contained_entities(DDS_DomainParticipant *self) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_delete_contained_entities";
    if (self == nullptr) {
        DDSParticipantEntities_badParameter(METHOD_NAME, "self", QAVLog_LEVEL_ERROR);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_ParticipantActivityGuard labels(self, &DDS_ACTIVITY_DELETE_CONTAINED);
    // Refuses before the hooks and the monitoring listener are told, so neither hears of a
    // deletion that was not attempted.
    if (DDS_DomainParticipant_check_entity_legalI(self, nullptr, METHOD_NAME) != DDS_RETCODE_OK) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipant_get_entity_hooksI(self);
    void *beforeValue = hooks->before_delete_contained_entities != nullptr
                            ? hooks->before_delete_contained_entities(self, hooks->hook_data)
                            : nullptr;
    // The listener is told before anything is destroyed, while the contained entities can still be
    // looked at.
    DDS_DomainParticipantMonitoringListener_call(DDS_DomainParticipant_get_monitoring_listenerI(self),
                                                 participant_delete_contained_entities_before, self);
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // Filled in by the call below when it fails, and translated there into the API's own return
    // code; on success it is not read.
    int32_t failReason = PRES_RETCODE_OK;
    if (!PRESParticipant_destroyAllEntities(DDS_DomainParticipant_get_presentation_participantI(self),
                                            &failReason, DDS_DomainParticipant_get_workerI(self))) {
        DDSParticipantEntities_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s,
                                   "contained entities");
        result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    // The after hook also runs on failure and learns the outcome from result, along with the value
    // its before hook returned.
    if (hooks->after_delete_contained_entities != nullptr) {
        hooks->after_delete_contained_entities(self, result, beforeValue, hooks->hook_data);
    }
    // Gone with the rest, or to be made again on the next demand either way.
    self->implicit_publisher = nullptr;
    self->implicit_subscriber = nullptr;
    return result;
}
